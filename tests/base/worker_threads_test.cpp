// Work shared among threads: every index runs once a call, whatever ran before, and a call
// returns only once all of its work has.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/worker_threads.h"

namespace rdot {
namespace {

// Each index of a call counted once, over calls of growing and shrinking thread counts (the kept
// threads beyond a call's count must sit it out).
TEST(WorkerThreads, EveryIndexOnceACall) {
  for (const int threads : {1, 2, 7, 16, 3, 16, 1, 5}) {
    std::vector<std::atomic<int>> runs(20);
    run_on_threads(threads, [&](int i) { runs[i].fetch_add(1); });
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(runs[i].load(), i < threads ? 1 : 0) << threads << " threads, index " << i;
  }
}

// Threads started ahead (by a thread that start_threads starts) serve calls of as many threads,
// of more, and of fewer, each index once. The pause lets the starting thread make them all.
TEST(WorkerThreads, StartedAheadServeEveryIndexOnce) {
  start_threads(9);
  start_threads(3);  // a second request changes nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const int threads : {9, 2, 14, 9}) {
    std::vector<std::atomic<int>> runs(16);
    run_on_threads(threads, [&](int i) { runs[i].fetch_add(1); });
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(runs[i].load(), i < threads ? 1 : 0) << threads << " threads, index " << i;
  }
}

// A call from inside a worker, and calls from two threads at once, run all their work.
TEST(WorkerThreads, NestedAndConcurrentCallsFinish) {
  std::atomic<int> inner{0};
  run_on_threads(4, [&](int) { run_on_threads(3, [&](int) { inner.fetch_add(1); }); });
  EXPECT_EQ(inner.load(), 12);

  std::atomic<int> total{0};
  run_on_threads(2, [&](int) {
    for (int k = 0; k < 50; ++k)
      run_on_threads(5, [&](int) { total.fetch_add(1); });
  });
  EXPECT_EQ(total.load(), 2 * 50 * 5);
}

// When the calling thread's part throws, the call still waits for the others (which use what
// the caller owns) before the exception leaves it.
TEST(WorkerThreads, ThrowFromTheCallerWaitsForTheOthers) {
  std::atomic<int> finished{0};
  EXPECT_THROW(run_on_threads(6,
                              [&](int i) {
                                if (i == 0) throw std::runtime_error("part 0");
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                finished.fetch_add(1);
                              }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 5);
  // And the threads serve the next call.
  std::atomic<int> next{0};
  run_on_threads(6, [&](int) { next.fetch_add(1); });
  EXPECT_EQ(next.load(), 6);
}

// A part that throws, on the calling thread or another, in a call on the kept threads and in one
// made from inside a part (which starts threads of its own): the other parts still run to their
// end, then the exception leaves the call in the calling thread.
TEST(WorkerThreads, ThrowFromAnyPartReachesTheCaller) {
  for (const bool nested : {false, true}) {
    for (const int thrower : {0, 3}) {
      SCOPED_TRACE(::testing::Message() << (nested ? "nested, " : "") << "part " << thrower);
      std::atomic<int> finished{0};
      const auto call = [&] {
        run_on_threads(6, [&](int i) {
          if (i == thrower) throw std::runtime_error("part");
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          finished.fetch_add(1);
        });
      };
      if (nested) {
        run_on_threads(2, [&](int i) {
          if (i == 0) {
            EXPECT_THROW(call(), std::runtime_error);
          }
        });
      } else {
        EXPECT_THROW(call(), std::runtime_error);
      }
      EXPECT_EQ(finished.load(), 5);
    }
  }
  std::atomic<int> next{0};
  run_on_threads(6, [&](int) { next.fetch_add(1); });
  EXPECT_EQ(next.load(), 6);
}

}  // namespace
}  // namespace rdot
