#include "solver/ParallelFor.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bbw::solver {

namespace {

// The process's one set of worker threads, shared by every call on every thread: concurrent
// solves take turns on them instead of each starting threads of its own, so that many jobs at
// once use no more threads than one job. Workers sleep on a condition variable between tasks;
// nothing spins. Started on first use and never stopped (the library is never unloaded).
class WorkerPool {
 public:
  static WorkerPool& Shared() {
    static WorkerPool* pool = new WorkerPool(HardwareThreadCount() - 1);
    return *pool;
  }

  int32_t size() const { return static_cast<int32_t>(workers.size()); }

  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(job));
    }
    wake.notify_one();
  }

 private:
  explicit WorkerPool(int32_t count) {
    for (int32_t t = 0; t < count; ++t) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // fewer workers: the callers do more of the work themselves
      }
    }
    for (std::thread& worker : workers) worker.detach();
  }

  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return !queue.empty(); });
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> workers;
};

// What the caller and its helpers share. Helpers may start after the caller has finished (the
// workers were busy with other calls): they own a reference to this, find no index left and
// never touch the caller's task.
struct Loop {
  const std::function<void(int32_t)>* task = nullptr;
  int32_t count = 0;
  std::atomic<int32_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  int32_t running = 0;  // helpers inside Run
  std::exception_ptr failure;

  void Run() {
    for (int32_t i = next++; i < count; i = next++) {
      try {
        (*task)(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  }
};

}  // namespace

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
  auto loop = std::make_shared<Loop>();
  loop->task = &task;
  loop->count = count;
  if (threadCount > 1) {
    WorkerPool& pool = WorkerPool::Shared();
    const int32_t helpers = std::min(threadCount - 1, pool.size());
    auto helper = [loop] {
      {
        std::lock_guard<std::mutex> lock(loop->mutex);
        if (loop->next.load() >= loop->count) return;
        ++loop->running;
      }
      loop->Run();
      {
        std::lock_guard<std::mutex> lock(loop->mutex);
        --loop->running;
      }
      loop->done.notify_all();
    };
    // A helper that cannot be posted (out of memory) is one fewer, and the caller does its
    // share: an exception from here would leave the helpers already posted running the
    // caller's task after its frame is gone.
    for (int32_t h = 0; h < helpers; ++h) {
      try {
        pool.Post(helper);
      } catch (...) {
        break;
      }
    }
  }
  loop->Run();
  std::unique_lock<std::mutex> lock(loop->mutex);
  loop->done.wait(lock, [&] { return loop->running == 0; });
  if (loop->failure) std::rethrow_exception(loop->failure);
}

}  // namespace bbw::solver
