/*
 * Runs submitted tasks on threads that all pop one bounded queue until it is closed and drained.
 */
#include "app/telegram/worker_pool.h"

namespace app::telegram {

WorkerPool::WorkerPool(size_t workers, size_t queueCapacity) : tasks_(queueCapacity) {
  if (workers == 0)
    workers = 1;
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      while (auto task = tasks_.Pop()) (*task)();
    });
  }
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::Submit(std::function<void()> task) { return tasks_.Push(std::move(task)); }

bool WorkerPool::TrySubmit(std::function<void()> task) { return tasks_.TryPush(std::move(task)); }

void WorkerPool::Shutdown() {
  // Closing comes before joining: a worker waiting in Pop would otherwise never return, and join
  // would hang.
  tasks_.Close();
  for (auto& w : workers_) {
    if (w.joinable())
      w.join();
  }
}

}  // namespace app::telegram
