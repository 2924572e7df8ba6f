// Running one piece of work on several threads at once: the calling thread takes part, so that
// a single thread starts none.
//
// The other threads are started once, on first need, and kept, waiting, for the next piece of
// work until the process ends: a command that runs its phases (reading, rows, compression) one
// after another on all cores pays for starting its threads once, not once a phase. A call made
// while another is running (from a worker, or from a second thread) starts threads of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace rdot {

namespace worker_threads_detail {

// The first exception that a part on another thread let out, kept to be raised in the caller
// once every part has returned (an exception that leaves a thread ends the process).
class PartFailure {
 public:
  template <typename Work>
  void run(const Work& work, int index) {
    try {
      work(index);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!first_) first_ = std::current_exception();
    }
  }
  // The exception kept, and none from now on. REQUIRES: every part that run ran has returned.
  std::exception_ptr take() { return std::exchange(first_, nullptr); }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

// Threads 1, 2, ... of every run; thread 0 is the caller.
class KeptThreads {
 public:
  KeptThreads() = default;
  KeptThreads(const KeptThreads&) = delete;
  KeptThreads& operator=(const KeptThreads&) = delete;
  ~KeptThreads() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }

  // Has threads 1 .. count - 1 started without waiting for them: the first is started here and
  // starts the others, so that the caller can go on with work of its own meanwhile.
  void start(int count) {
    const std::lock_guard lock(mutex_);
    if (!threads_.empty() || count < 2 || stopping_) return;
    wanted_ = count - 1;
    threads_.emplace_back([this] {
      for (;;) {
        const std::lock_guard lock(mutex_);
        if (stopping_ || static_cast<int>(threads_.size()) >= wanted_) break;
        const int index = static_cast<int>(threads_.size()) + 1;
        try {
          threads_.emplace_back([this, index] { serve(index); });
        } catch (const std::system_error&) {
          break;  // the first call that needs the thread tries again, and reports the failure
        }
      }
      serve(1);
    });
  }

  // Runs work(i) for i in [0, count) on count threads, the caller as 0. False, with nothing run,
  // when another run holds the threads.
  bool try_run(int count, const std::function<void(int)>& work) {
    // A flag, not a mutex: a nested call comes from the thread that holds it.
    if (busy_.exchange(true)) return false;
    struct Free {
      std::atomic<bool>& busy;
      ~Free() { busy = false; }
    } free{busy_};
    {
      std::unique_lock lock(mutex_);
      while (static_cast<int>(threads_.size()) < count - 1) {
        const int index = static_cast<int>(threads_.size()) + 1;
        threads_.emplace_back([this, index] { serve(index); });
      }
      work_ = &work;
      count_ = count;
      unfinished_ = count - 1;
      ++generation_;
    }
    wake_.notify_all();
    // The others use work until they are done: wait for them even when work(0) throws (whose
    // exception then goes before any of theirs).
    std::exception_ptr failure;
    struct Wait {
      KeptThreads& threads;
      std::exception_ptr& failure;
      ~Wait() {
        std::unique_lock lock(threads.mutex_);
        threads.done_.wait(lock, [this] { return threads.unfinished_ == 0; });
        threads.work_ = nullptr;
        failure = threads.failure_.take();
      }
    };
    {
      const Wait wait{*this, failure};
      work(0);
    }
    if (failure) std::rethrow_exception(failure);
    return true;
  }

 private:
  void serve(int index) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (index >= count_) continue;
      const std::function<void(int)>* work = work_;
      lock.unlock();
      failure_.run(*work, index);
      lock.lock();
      if (--unfinished_ == 0) done_.notify_one();
    }
  }

  std::atomic<bool> busy_{false};  // a run is in progress
  PartFailure failure_;            // of the run in progress
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* work_ = nullptr;
  int count_ = 0;
  int unfinished_ = 0;
  int wanted_ = 0;  // threads start() was asked for
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

inline KeptThreads& kept_threads() {
  static KeptThreads threads;
  return threads;
}

}  // namespace worker_threads_detail

// Starts the threads that run_on_threads(threads, ...) will use, without waiting for them: a
// caller about to do serial work (reading a file) can have them ready by the time it needs them.
inline void start_threads(int threads) {
  worker_threads_detail::kept_threads().start(threads);
}

// Calls worker(i) for every i in [0, threads): worker(0) on the calling thread, each other on
// another thread. Returns once every call has returned, and then raises the exception that one
// let out, if any (worker(0)'s first).
template <typename Worker>
void run_on_threads(int threads, const Worker& worker) {
  if (threads <= 1) {
    worker(0);
    return;
  }
  const std::function<void(int)> work = [&worker](int i) { worker(i); };
  if (worker_threads_detail::kept_threads().try_run(threads, work)) return;
  worker_threads_detail::PartFailure failure;
  {
    // Joined however this scope is left: a thread still running when its std::thread is
    // destroyed would end the process.
    struct Pool {
      std::vector<std::thread> threads;
      ~Pool() {
        for (std::thread& thread : threads)
          thread.join();
      }
    } pool;
    for (int i = 1; i < threads; ++i)
      pool.threads.emplace_back([&worker, &failure, i] { failure.run(worker, i); });
    worker(0);
  }
  if (const std::exception_ptr first = failure.take()) std::rethrow_exception(first);
}

}  // namespace rdot
