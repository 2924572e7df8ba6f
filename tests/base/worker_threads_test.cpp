// Work shared among threads: every index runs once a call, whatever ran before, and a call
// returns only once all of its work has.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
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

// A thread start that lets `allowed` threads start and then refuses, as the system does at a
// process limit (EAGAIN) or without memory for a stack.
worker_threads_detail::ThreadStart refusing_after(int allowed, bool out_of_memory = false) {
  auto left = std::make_shared<std::atomic<int>>(allowed);
  return [left, out_of_memory](std::function<void()> body) {
    if (left->fetch_sub(1) <= 0) {
      if (out_of_memory) throw std::bad_alloc();
      throw std::system_error(EAGAIN, std::generic_category());
    }
    return std::thread(std::move(body));
  };
}

// Records which thread ran each part.
struct PartLog {
  std::mutex mutex;
  std::vector<int> runs = std::vector<int>(12);
  std::set<std::thread::id> threads;
  void operator()(int i) {
    const std::lock_guard lock(mutex);
    ++runs[i];
    threads.insert(std::this_thread::get_id());
  }
};

// Where the system gives fewer threads than asked (down to none), every part still runs once, on
// the threads that did start and the caller, in the kept threads' calls (after threads started
// ahead too) and in a call that starts threads of its own.
TEST(WorkerThreads, RefusedThreadsLeaveTheirPartsToTheOthers) {
  for (const bool out_of_memory : {false, true}) {
    for (const int allowed : {0, 1, 3}) {
      for (const int way : {0, 1, 2}) {  // kept threads, started ahead, a call's own threads
        SCOPED_TRACE(::testing::Message() << allowed << " threads allowed, way " << way
                                          << (out_of_memory ? ", no memory" : ", no threads"));
        const worker_threads_detail::ThreadStart start = refusing_after(allowed, out_of_memory);
        worker_threads_detail::KeptThreads kept(start);
        if (way == 1) {
          kept.start(12);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int call = 0; call < 3; ++call) {
          PartLog log;
          const std::function<void(int)> work = std::ref(log);
          if (way == 2) {
            worker_threads_detail::run_on_own_threads(12, work, start);
          } else {
            ASSERT_TRUE(kept.try_run(12, work));
          }
          for (int i = 0; i < 12; ++i)
            ASSERT_EQ(log.runs[i], 1) << "call " << call << ", part " << i;
          EXPECT_LE(log.threads.size(), static_cast<std::size_t>(allowed + 1));
          EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 1u);
        }
        if (way != 2) {
          EXPECT_EQ(kept.started(), allowed);
        }
      }
    }
  }
}

// With threads refused, a part that throws still reaches the caller after every other part ran.
TEST(WorkerThreads, ThrowWithRefusedThreadsReachesTheCaller) {
  for (const int allowed : {0, 2}) {
    for (const bool own : {false, true}) {
      SCOPED_TRACE(::testing::Message() << allowed << " threads allowed" << (own ? ", own" : ""));
      const worker_threads_detail::ThreadStart start = refusing_after(allowed);
      worker_threads_detail::KeptThreads kept(start);
      std::atomic<int> finished{0};
      const std::function<void(int)> work = [&](int i) {
        if (i == 4) throw std::runtime_error("part 4");
        finished.fetch_add(1);
      };
      if (own) {
        EXPECT_THROW(worker_threads_detail::run_on_own_threads(9, work, start), std::runtime_error);
      } else {
        EXPECT_THROW(kept.try_run(9, work), std::runtime_error);
      }
      EXPECT_EQ(finished.load(), 8);
    }
  }
}

}  // namespace
}  // namespace rdot
