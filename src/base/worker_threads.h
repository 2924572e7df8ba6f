// Running one piece of work on several threads at once: the calling thread takes part, so that
// a single thread starts none.
#pragma once

#include <thread>
#include <vector>

namespace rdot {

// Calls worker(i) for every i in [0, threads): worker(0) on the calling thread, each other on a
// thread of its own. Returns once every call has returned.
template <typename Worker>
void run_on_threads(int threads, const Worker& worker) {
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i)
    pool.emplace_back([&worker, i] { worker(i); });
  worker(0);
  for (std::thread& thread : pool)
    thread.join();
}

}  // namespace rdot
