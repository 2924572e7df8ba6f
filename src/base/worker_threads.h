// Running one piece of work on several threads at once: the calling thread takes part, so that
// a single thread starts none.
//
// The other threads are started once, on first need, and kept, waiting, for the next piece of
// work until the process ends (they are never joined): a command that runs its phases (reading,
// rows, compression) one after another on all cores pays for starting its threads once, not once
// a phase. A call made while another is running (from a worker, or from a second thread) starts
// threads of its own.
//
// A thread that the system refuses (a process limit, no memory for its stack) is done without:
// the parts go round the threads that did start, down to the caller alone. So parts must never
// wait for one another, and what they make must not depend on which thread ran them.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace rdot {

namespace worker_threads_detail {

// Starts a thread running body, or throws (std::system_error, std::bad_alloc) when the system
// gives none. A parameter so that the tests can refuse threads.
using ThreadStart = std::function<std::thread(std::function<void()>)>;

inline std::thread start_system_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

// Appends a thread running body to threads; false, with threads unchanged, when none started.
template <typename Body>
bool try_start(const ThreadStart& start, std::vector<std::thread>& threads, Body body) {
  try {
    threads.reserve(threads.size() + 1);  // so that the push cannot throw with a thread running
    threads.push_back(start(std::move(body)));
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

// The first exception that a part let out, kept to be raised in the caller once every part has
// returned (an exception that leaves a thread ends the process).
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

// Runs the parts that next hands out, until it reaches parts.
template <typename Work>
void run_parts_from(std::atomic<int>& next, int parts, const Work& work, PartFailure& failure) {
  for (int part; (part = next.fetch_add(1)) < parts;)
    failure.run(work, part);
}

// The caller's side of a call whose parts 1 .. parts - 1 the other threads take from next: part 0,
// then any the others have not taken yet; then, once wait_for_others() has returned, the first
// exception of a part, the caller's own first.
template <typename Work, typename WaitForOthers>
void run_as_caller(std::atomic<int>& next, int parts, const Work& work, PartFailure& others,
                   const WaitForOthers& wait_for_others) {
  PartFailure own;
  own.run(work, 0);
  run_parts_from(next, parts, work, own);
  wait_for_others();
  if (const std::exception_ptr first = own.take()) std::rethrow_exception(first);
  if (const std::exception_ptr first = others.take()) std::rethrow_exception(first);
}

// Threads 1, 2, ... of every run; thread 0 is the caller.
class KeptThreads {
 public:
  explicit KeptThreads(ThreadStart start = start_system_thread) : start_(std::move(start)) {}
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
    try_start(start_, threads_, [this] {
      for (;;) {
        const std::lock_guard lock(mutex_);
        if (stopping_ || static_cast<int>(threads_.size()) >= wanted_) break;
        const int index = static_cast<int>(threads_.size()) + 1;
        // One refused ends the starting: the next call tries again.
        if (!try_start(start_, threads_, [this, index] { serve(index); })) break;
      }
      serve(1);
    });
  }

  // Runs work(i) for i in [0, parts) on up to parts threads, the caller among them. False, with
  // nothing run, when another run holds the threads.
  bool try_run(int parts, const std::function<void(int)>& work) {
    // A flag, not a mutex: a nested call comes from the thread that holds it.
    if (busy_.exchange(true)) return false;
    struct Free {
      std::atomic<bool>& busy;
      ~Free() { busy = false; }
    } free{busy_};
    {
      const std::lock_guard lock(mutex_);
      while (static_cast<int>(threads_.size()) < parts - 1) {
        const int index = static_cast<int>(threads_.size()) + 1;
        if (!try_start(start_, threads_, [this, index] { serve(index); })) break;
      }
      work_ = &work;
      parts_ = parts;
      next_ = 1;
      helpers_ = std::min(parts - 1, static_cast<int>(threads_.size()));
      unfinished_ = helpers_;
      ++generation_;
    }
    wake_.notify_all();
    // The others use work until they are done.
    run_as_caller(next_, parts, work, failure_, [this] {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return unfinished_ == 0; });
      work_ = nullptr;
    });
    return true;
  }

  // The threads started so far, the caller not counted.
  int started() {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(threads_.size());
  }

 private:
  void serve(int index) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      // Threads 1 .. helpers_ were counted in; one started since (by start()) sits this out.
      if (index > helpers_) continue;
      const std::function<void(int)>* work = work_;
      const int parts = parts_;
      lock.unlock();
      run_parts_from(next_, parts, *work, failure_);
      lock.lock();
      if (--unfinished_ == 0) done_.notify_one();
    }
  }

  const ThreadStart start_;
  std::atomic<bool> busy_{false};  // a run is in progress
  PartFailure failure_;            // of the other threads' parts in the run in progress
  std::atomic<int> next_{0};       // the next part of the run in progress to be taken
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* work_ = nullptr;
  int parts_ = 0;
  int helpers_ = 0;  // the other threads of the run in progress
  int unfinished_ = 0;
  int wanted_ = 0;  // threads start() was asked for
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

// Never destroyed: at the process's end its threads are waiting, and go with the process,
// instead of being woken, joined and their stacks unmapped one by one.
inline KeptThreads& kept_threads() {
  static KeptThreads& threads = *new KeptThreads;
  return threads;
}

// Runs work(i) for i in [0, parts) on threads started for this call alone (as many as start, up
// to parts - 1) and the caller, all joined before it returns.
template <typename Work>
void run_on_own_threads(int parts, const Work& work,
                        const ThreadStart& start = start_system_thread) {
  PartFailure failure;
  std::atomic<int> next{1};
  std::vector<std::thread> threads;
  // Each takes parts as soon as it runs: how many start is not known until all have tried.
  for (int i = 1; i < parts; ++i) {
    if (!try_start(start, threads, [&] { run_parts_from(next, parts, work, failure); })) break;
  }
  // Every thread is joined before anything it uses goes: one still running when its std::thread
  // is destroyed would end the process.
  run_as_caller(next, parts, work, failure, [&threads] {
    for (std::thread& thread : threads)
      thread.join();
  });
}

}  // namespace worker_threads_detail

// Starts the threads that run_on_threads(threads, ...) will use, without waiting for them: a
// caller about to do serial work (reading a file) can have them ready by the time it needs them.
inline void start_threads(int threads) {
  worker_threads_detail::kept_threads().start(threads);
}

// Calls worker(i) for every i in [0, threads): worker(0) on the calling thread, each other on
// another thread, or where the system gives fewer threads, shared round those it gives. Returns
// once every call has returned, and then raises the exception that one let out, if any
// (worker(0)'s first).
template <typename Worker>
void run_on_threads(int threads, const Worker& worker) {
  if (threads <= 1) {
    worker(0);
    return;
  }
  const std::function<void(int)> work = [&worker](int i) { worker(i); };
  if (worker_threads_detail::kept_threads().try_run(threads, work)) return;
  worker_threads_detail::run_on_own_threads(threads, worker);
}

}  // namespace rdot
