#include "parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace relrules {
namespace {

// Worker threads kept for the whole run, so that each parallelfor costs a
// wake-up rather than creating and joining threads. One job at a time; a
// parallelfor called while one runs (from a task, say) runs on its caller.
class workerpool {
 public:
  ~workerpool() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // Runs `work` on the calling thread and on up to `helpers` workers at once;
  // returns when every one of them has returned from it. False, with nothing
  // run, when another job holds the pool.
  bool run(idx helpers, const std::function<void()>& work) {
    if (injob) return false;  // a task of a job on this thread: never lock twice
    std::unique_lock<std::mutex> busy(joblock_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      grow(helpers);
      job_ = &work;
      wanted_ = std::min<idx>(helpers, workers_.size());
      running_ = 0;
      ++generation_;
    }
    wake_.notify_all();
    injob = true;
    work();
    injob = false;
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [&] { return wanted_ == 0 && running_ == 0; });
    job_ = nullptr;
    return true;
  }

 private:
  // Starts workers until there are `n` (fewer if the system refuses).
  void grow(idx n) {
    try {
      while (workers_.size() < n) workers_.emplace_back([this] { serve(); });
    } catch (...) {
      // No more threads to be had: the ones there and the caller do the work.
    }
  }

  void serve() {
    injob = true;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || (generation_ != seen && wanted_ > 0); });
      if (stopping_) return;
      seen = generation_;
      --wanted_;
      ++running_;
      const std::function<void()>* job = job_;
      hold.unlock();
      (*job)();
      hold.lock();
      --running_;
      if (wanted_ == 0 && running_ == 0) finished_.notify_one();
    }
  }

  // Whether this thread is running tasks of a job (a worker always is).
  static thread_local bool injob;

  std::mutex joblock_;  // held by the thread whose job the pool runs
  std::mutex lock_;     // guards everything below
  std::condition_variable wake_, finished_;
  std::vector<std::thread> workers_;
  const std::function<void()>* job_ = nullptr;
  idx wanted_ = 0;   // workers still to join the current job
  idx running_ = 0;  // workers inside the current job
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

thread_local bool workerpool::injob = false;

workerpool& pool() {
  static workerpool p;
  return p;
}

}  // namespace

unsigned availablecpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0)  // more CPUs than the set holds
    return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

void parallelfor(unsigned threads, idx tasks, const std::function<void(idx)>& task) {
  const idx helpers =
      std::min<idx>(std::clamp(threads, 1u, kmaxthreads), tasks) - (tasks > 0 ? 1 : 0);
  if (helpers > 0) {
    std::atomic<idx> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex firstlock;
    const std::function<void()> work = [&] {
      for (idx k = next++; k < tasks && !failed; k = next++) {
        try {
          task(k);
        } catch (...) {
          const std::lock_guard<std::mutex> hold(firstlock);
          if (!first) first = std::current_exception();
          failed = true;
        }
      }
    };
    if (pool().run(helpers, work)) {
      if (first) std::rethrow_exception(first);
      return;
    }
  }
  for (idx k = 0; k < tasks; ++k) task(k);
}

idx chunksfor(unsigned threads, idx n, idx minchunk) {
  const idx t = std::min(threads, kmaxthreads);
  if (t <= 1 || n < 2 * minchunk) return 1;
  return std::min<idx>(4 * t, std::max<idx>(1, n / minchunk));
}

}  // namespace relrules
