// A fixed set of worker threads running submitted tasks, started in submission order. Any thread
// may Submit; the destructor (or Shutdown) runs what is queued, then joins the workers.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "app/telegram/bounded_queue.h"

namespace app::telegram {

class WorkerPool {
 public:
  // `workers` threads; Submit blocks while `queueCapacity` tasks wait for a free worker.
  WorkerPool(size_t workers, size_t queueCapacity);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; false once the pool is shut down. A task must not throw.
  bool Submit(std::function<void()> task);
  // Queues `task` only if a place is free at once; false when the queue is full or shut down.
  bool TrySubmit(std::function<void()> task);

  // Refuses new tasks, lets the workers finish the queued ones and joins them. Idempotent; not to
  // be called from a worker.
  void Shutdown();

 private:
  BoundedQueue<std::function<void()>> tasks_;
  std::vector<std::jthread> workers_;
};

}  // namespace app::telegram
