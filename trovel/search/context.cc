/*
 * Builds chains of context nodes and answers questions by walking them from the newest node to the
 * root. Deriving adds a node that points to its parent, so a cancel set on one node is seen by
 * every context below it and by none above. Apart from the atomic cancel flag, a node is not
 * changed once a handle holds it.
 */
#include "trovel/search/context.h"

namespace trovel::search {

const Status& ErrContextCanceled() {
  static const Status kErr = Status::Error("context canceled");
  return kErr;
}

const Status& ErrContextDeadlineExceeded() {
  static const Status kErr = Status::Error("context deadline exceeded");
  return kErr;
}

Context Context::Background() { return Context(nullptr); }

Context Context::WithCancel() const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->cancellable = true;
  return Context(std::move(n));
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->cancellable = true;
  n->deadline = deadline;
  return Context(std::move(n));
}

Context Context::WithValue(std::string key, std::any value) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->key = std::move(key);
  n->value = std::move(value);
  return Context(std::move(n));
}

void Context::Cancel() const {
  // The release store pairs with the acquire load in Err.
  if (node_ != nullptr && node_->cancellable)
    node_->canceled.store(true, std::memory_order_release);
}

Status Context::Err() const {
  bool deadlinePassed = false;
  std::optional<Clock::time_point> now;
  // The walk goes on past an expired deadline, because a cancel farther up takes precedence. The
  // clock is read at most once.
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (!n->cancellable)
      continue;
    if (n->canceled.load(std::memory_order_acquire))
      return ErrContextCanceled();
    if (n->deadline && !deadlinePassed) {
      if (!now)
        now = Clock::now();
      deadlinePassed = *now >= *n->deadline;
    }
  }
  if (deadlinePassed)
    return ErrContextDeadlineExceeded();
  return Status();
}

const std::any* Context::Value(std::string_view key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    // Nodes holding an empty value are passed over, so they hide nothing.
    if (n->value.has_value() && n->key == key)
      return &n->value;
  }
  return nullptr;
}

}  // namespace trovel::search
