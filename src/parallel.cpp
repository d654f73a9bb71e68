#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace relrules {
namespace {

std::atomic<unsigned> threads{1};

}  // namespace

void setthreads(unsigned n) {
  threads = std::clamp(n, 1u, kmaxthreads);
}

unsigned threadcount() {
  return threads;
}

void parallelfor(idx tasks, const std::function<void(idx)>& task) {
  const idx helpers = std::min<idx>(threads, tasks) - (tasks > 0 ? 1 : 0);
  if (helpers == 0) {
    for (idx k = 0; k < tasks; ++k) task(k);
    return;
  }
  std::atomic<idx> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex firstlock;
  auto work = [&] {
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
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  try {
    for (idx h = 0; h < helpers; ++h) pool.emplace_back(work);
  } catch (...) {
    // No more threads to be had: the ones started and this one do the work.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (first) std::rethrow_exception(first);
}

idx chunksfor(idx n, idx minchunk) {
  const idx t = threads;
  if (t <= 1 || n < 2 * minchunk) return 1;
  return std::min<idx>(4 * t, std::max<idx>(1, n / minchunk));
}

}  // namespace relrules
