// A bounded first-in first-out queue between threads: Push blocks while the queue is full, Pop
// while it is empty. Any thread may call any member.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace app::telegram {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Appends `item`, waiting while the queue is full. False (the item dropped) once the queue is
  // closed or `stop` is requested.
  bool Push(T item, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    if (!notFull_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; }))
      return false;
    if (closed_)
      return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Appends `item` only if there is room at once; false (the item dropped) when the queue is full
  // or closed.
  bool TryPush(T item) {
    std::scoped_lock lock(mu_);
    if (closed_ || items_.size() >= capacity_)
      return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Takes the oldest item, waiting while the queue is empty. Empty once `stop` is requested, or
  // once the queue is closed and drained: items pushed before Close are still handed out.
  std::optional<T> Pop(std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    if (!notEmpty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); }))
      return std::nullopt;
    if (items_.empty())
      return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return item;
  }

  // Wakes every waiter; later pushes fail, pops drain what is left.
  void Close() {
    std::scoped_lock lock(mu_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

 private:
  const size_t capacity_;
  // Guards items_ and closed_.
  std::mutex mu_;
  std::condition_variable_any notFull_;
  std::condition_variable_any notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace app::telegram
