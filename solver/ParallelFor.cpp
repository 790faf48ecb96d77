#include "solver/ParallelFor.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace bbw::solver {

int32_t HardwareThreadCount() {
  // The cores this thread may run on, not the machine's: pinned to one core, more threads only
  // take turns on it.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return std::min(CPU_COUNT(&allowed), 256);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int32_t>(std::min(count, 256u));
}

void ParallelFor(int32_t count, int32_t threadCount, const std::function<void(int32_t)>& task) {
  if (count <= 0) return;
  threadCount = std::max(1, std::min(threadCount, count));
  std::atomic<int32_t> next{0};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto work = [&]() {
    for (int32_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(threadCount - 1));
  try {
    for (int32_t t = 1; t < threadCount; ++t) threads.emplace_back(work);
  } catch (...) {
    // Too few threads could be started: the ones running and this one do all the work.
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace bbw::solver
