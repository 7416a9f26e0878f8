// Status and Result: the one error type of the code base.
//
// A Status is ok or an error. An error carries a message and an optional wrapped cause; a wrapped
// status's message is the caller's text with the cause's text inside it, and the cause stays
// reachable through Cause(). Sentinels are errors made once and compared by identity with Is(),
// which walks the chain of causes. Copies share the same error record, so a copied sentinel is
// still that sentinel. Status is cheap to copy (one shared pointer) and safe to share across
// threads once made.
#pragma once

#include <fmt/format.h>

#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace trovel {

class [[nodiscard]] Status {
 public:
  // The ok status.
  Status() = default;

  // An error with the given message and no cause.
  static Status Error(std::string message) { return Status(std::move(message), Status()); }

  // An error whose message is formatted with {fmt}.
  template <typename... Args>
  static Status Errorf(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
  }

  // An error with a full message of its own that keeps `cause` reachable: what "%w" means in a
  // format, the caller having already written the cause's text into `message`.
  static Status WithCause(std::string message, Status cause) {
    return Status(std::move(message), std::move(cause));
  }

  // prefix + cause's message, keeping the cause: Wrap(err, "Request error ").
  // Wrapping an ok status gives ok.
  static Status Wrap(const Status& cause, std::string_view prefix) {
    if (cause.ok())
      return cause;
    std::string message(prefix);
    message += cause.message();
    return Status(std::move(message), cause);
  }

  bool ok() const { return rep_ == nullptr; }

  // The error text; empty for ok.
  const std::string& message() const {
    static const std::string kEmpty;
    return rep_ ? rep_->message : kEmpty;
  }

  // The wrapped cause, or ok when there is none.
  Status Cause() const { return rep_ ? Status(rep_->cause) : Status(); }

  // True when this error is `target` or wraps it at any depth. Identity, not text, decides.
  bool Is(const Status& target) const {
    if (target.rep_ == nullptr)
      return rep_ == nullptr;
    for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
      if (r == target.rep_.get())
        return true;
    }
    return false;
  }

  // "ok" or the message, for logs and test output.
  std::string ToString() const { return ok() ? std::string("ok") : message(); }

 private:
  struct Rep {
    std::string message;
    std::shared_ptr<const Rep> cause;
  };
  explicit Status(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  Status(std::string message, Status cause)
      : rep_(std::make_shared<const Rep>(Rep{std::move(message), std::move(cause.rep_)})) {}

  std::shared_ptr<const Rep> rep_;
};

inline std::ostream& operator<<(std::ostream& os, const Status& s) { return os << s.ToString(); }

// A value of type T, or a non-ok Status. Shaped like std::expected.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : v_(std::in_place_index<1>, std::move(status)) {  // NOLINT
    assert(!std::get<1>(v_).ok() && "Result made from an ok Status");
  }
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Status> &&
             !std::is_same_v<std::decay_t<U>, Result<T>>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; ok when a value is held.
  Status status() const { return ok() ? Status() : std::get<1>(v_); }

 private:
  std::variant<T, Status> v_;
};

// Result<void> is a Status with the Result shape, for operations such as a cursor's Close.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Status status) : status_(std::move(status)) {}  // NOLINT: implicit by design
  bool ok() const { return status_.ok(); }
  explicit operator bool() const { return ok(); }
  Status status() const { return status_; }

 private:
  Status status_;
};

}  // namespace trovel

#define TROVEL_CONCAT_INNER_(a, b) a##b
#define TROVEL_CONCAT_(a, b) TROVEL_CONCAT_INNER_(a, b)

// Returns the status of `expr` (a Status or a Result) from the calling function when it is an
// error.
#define TROVEL_RETURN_IF_ERROR(expr)                        \
  do {                                                      \
    auto&& trovel_status_or_ = (expr);                      \
    if (!trovel_status_or_.ok())                            \
      return ::trovel::detail::StatusOf(trovel_status_or_); \
  } while (0)

// lhs = the value of the Result `expr`, or return its error from the calling function.
#define TROVEL_ASSIGN_OR_RETURN(lhs, expr) \
  TROVEL_ASSIGN_OR_RETURN_IMPL_(TROVEL_CONCAT_(trovel_result_, __LINE__), lhs, expr)
// `tmp` names a variable and `lhs` may be a declaration, so neither can be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TROVEL_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                  \
  if (!tmp.ok())                                      \
    return tmp.status();                              \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)

namespace trovel::detail {
inline Status StatusOf(const Status& s) { return s; }
template <typename T>
Status StatusOf(const Result<T>& r) {
  return r.status();
}
}  // namespace trovel::detail
