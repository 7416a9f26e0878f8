// Context: what a caller hands a search so it can be cancelled, given a deadline, or carry
// values (the memory-estimate callbacks, a hit-handler maker) down to the collector.
//
// A Context is a cheap handle (one shared pointer) to an immutable chain of nodes. Deriving
// (WithCancel, WithDeadline, WithValue) makes a child that sees its parents' cancellation,
// deadlines and values. Cancel() and Err() may be called from any thread at any time; Err()
// never blocks.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trovel/base/status.h"

namespace trovel::search {

// Sentinels returned by Err(), compared with Status::Is.
const Status& ErrContextCanceled();          // "context canceled"
const Status& ErrContextDeadlineExceeded();  // "context deadline exceeded"

// Keys under which a search finds the memory-estimate callbacks.
inline constexpr std::string_view kSearchQueryStartCallbackKey = "_search_query_start_callback_key";
inline constexpr std::string_view kSearchQueryEndCallbackKey = "_search_query_end_callback_key";

// Called with the estimated bytes a search needs before it runs; an error aborts the search.
using SearchQueryStartCallback = std::function<Status(uint64_t size)>;
// Called with the same estimate when the search returns.
using SearchQueryEndCallback = std::function<void(uint64_t size)>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The empty context: never cancelled, no deadline, no values.
  static Context Background();

  // A child that is cancelled by Cancel() on it or on any ancestor.
  Context WithCancel() const;
  // A child that also reports a deadline error once `deadline` has passed.
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }
  // A child holding `value` under `key`; it hides an ancestor's value under the same key.
  Context WithValue(std::string key, std::any value) const;

  // Cancels this context and every context derived from it. Idempotent. Only contexts made by
  // WithCancel or WithDeadline can be cancelled; on others it does nothing.
  void Cancel() const;

  // Ok while live; ErrContextCanceled() after a cancel of this context or an ancestor;
  // ErrContextDeadlineExceeded() once a deadline of the chain has passed.
  Status Err() const;

  // The value under `key` in the nearest context of the chain holding one, or null. The pointer
  // lives as long as any handle of this context.
  const std::any* Value(std::string_view key) const;

  // The value under `key` as T, or null when absent or of another type.
  template <typename T>
  const T* ValueAs(std::string_view key) const {
    const std::any* v = Value(key);
    return v == nullptr ? nullptr : std::any_cast<T>(v);
  }

 private:
  struct Node {
    std::shared_ptr<const Node> parent;
    // Set only on nodes made by WithCancel / WithDeadline.
    bool cancellable = false;
    mutable std::atomic<bool> canceled{false};
    std::optional<Clock::time_point> deadline;
    std::string key;  // empty on nodes without a value
    std::any value;
  };
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;  // null for the background context
};

}  // namespace trovel::search
