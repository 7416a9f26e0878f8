// A persistent treap of byte-string items: an ordered map with structural sharing.
//
// A tree is a root node reference (NodeRef). An update takes a tree and gives a new one by path
// copying, so every root once made stays a valid, unchanging map for whoever holds it. Nodes are
// reference-counted by the parents and root handles pointing at them, and freed when the last one
// lets go.
//
// Updates reuse in place the nodes that nothing else shares: a node whose count is one, reached
// from a root held only by the updater through nodes whose count is also one, is reachable by no
// one else. Copying a node raises its children's counts, so everything below a shared node is
// seen as shared and copied on the way down. A batch run on a tree no reader holds therefore
// costs no copying at all, and one run beside readers copies only what they can see.
//
// Nodes are ordered by key (unsigned byte comparison, a prefix before its extensions) and form a
// max-heap by priority. Priorities are random non-negative 63-bit integers, which keeps the
// expected depth logarithmic; the recursive updates and the release of a subtree recurse no
// deeper than the tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace trovel::index::store::gtreap {

// One item: its key and value bytes live in the same allocation, right after the header.
// Key, value and priority never change once a node may be shared; only the updater owning a
// node exclusively rewrites its children (or a value of the same length).
//
// A tombstone is an item that says its key is deleted: the store keeps them only in a tree laid
// over a frozen table, to hide the table's entry for the key. It has no value.
struct Node {
  mutable std::atomic<uint32_t> refs;
  uint32_t keyLen;
  uint32_t valueLen;
  uint32_t flags;  // kTombstone or 0
  uint64_t priority;
  Node* left;
  Node* right;

  static constexpr uint32_t kTombstone = 1;

  bool tombstone() const { return (flags & kTombstone) != 0; }
  const char* keyData() const { return reinterpret_cast<const char*>(this + 1); }
  char* valueData() { return reinterpret_cast<char*>(this + 1) + keyLen; }
  std::string_view key() const { return {keyData(), keyLen}; }
  std::string_view value() const { return {keyData() + keyLen, valueLen}; }
};

// Unsigned byte-wise order of keys: negative, zero or positive as a sorts before, equal to or
// after b.
inline int itemCompare(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0)
      return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// An owning reference to a node (or to nothing: the empty tree). Copying takes another
// reference; the last reference frees the node and releases its children. Any thread may hold,
// copy and drop references to the same nodes.
class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(const NodeRef& other) : n_(other.n_) { retain(n_); }
  NodeRef(NodeRef&& other) noexcept : n_(std::exchange(other.n_, nullptr)) {}
  NodeRef& operator=(const NodeRef& other) {
    NodeRef copy(other);
    std::swap(n_, copy.n_);
    return *this;
  }
  NodeRef& operator=(NodeRef&& other) noexcept {
    NodeRef taken(std::move(other));
    std::swap(n_, taken.n_);
    return *this;
  }
  ~NodeRef() { release(n_); }

  // Takes over a reference already counted in the node.
  static NodeRef Adopt(Node* n) {
    NodeRef r;
    r.n_ = n;
    return r;
  }
  // Gives up the reference without releasing it.
  Node* Leak() { return std::exchange(n_, nullptr); }

  const Node* get() const { return n_; }
  const Node* operator->() const { return n_; }
  explicit operator bool() const { return n_ != nullptr; }

  static void retain(const Node* n) {
    if (n != nullptr)
      n->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(Node* n);

 private:
  Node* n_ = nullptr;
};

// A key and value to set, borrowed.
struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// Operations on trees. Each update takes its tree by value (pass std::move(root) to let it reuse
// the nodes only that root holds) and returns the new tree.
class Treap {
 public:
  // The node with an equal key, or null. The node lives as long as `root` does.
  static const Node* Find(const Node* root, std::string_view key);

  // The tree with key set to value; an item with an equal key is replaced. The new item gets
  // `priority` unless the old one can keep its place (then only the value changes). With
  // `tombstone` the item is a tombstone (and value is ignored).
  static NodeRef Upsert(NodeRef root, std::string_view key, std::string_view value,
                        uint64_t priority, bool tombstone = false);

  // The tree with every item of `items` set, as Upsert of each in turn (with RandomPriority)
  // would leave it. REQUIRES: keys strictly ascending. Builds the items into a tree of their own
  // in one pass, then unites it with root, which costs about log(size/items) steps per item
  // instead of a descent from the root each.
  static NodeRef UpsertSorted(NodeRef root, std::span<const KeyValue> items);

  // The tree without key; the same tree when the key is absent.
  static NodeRef Delete(NodeRef root, std::string_view key);

  // A copy of the tree with the same shape and priorities whose nodes are allocated in key
  // order, so a later in-order walk reads memory mostly forwards. Shares nothing with `root`.
  static NodeRef CopyInKeyOrder(const Node* root);

  // Calls visit(node) for every node with key >= pivot, in ascending order, until it returns
  // false. Recursion depth is the tree's depth.
  template <typename Visitor>
  static void VisitAscend(const Node* root, std::string_view pivot, Visitor&& visit) {
    visitAscend(root, pivot, visit);
  }

  // Calls visit(node) for every node in ascending order, and drops the reference root held,
  // freeing each node only that root reached right after its visit: one walk where a walk and a
  // release would take two.
  static void DrainInOrder(NodeRef root, const std::function<void(const Node*)>& visit);

  // A uniformly random non-negative 63-bit priority from the process's one generator; any
  // thread may call it.
  static uint64_t RandomPriority();

 private:
  template <typename Visitor>
  static bool visitAscend(const Node* n, std::string_view pivot, Visitor& visit) {
    while (n != nullptr) {
      if (itemCompare(n->key(), pivot) < 0) {
        n = n->right;
        continue;
      }
      if (!visitAscend(n->left, pivot, visit))
        return false;
      if (!visit(n))
        return false;
      // Everything to the right is greater than pivot: walk it whole.
      return visitAll(n->right, visit);
    }
    return true;
  }
  template <typename Visitor>
  static bool visitAll(const Node* n, Visitor& visit) {
    while (n != nullptr) {
      if (!visitAll(n->left, visit))
        return false;
      if (!visit(n))
        return false;
      n = n->right;
    }
    return true;
  }
};

// An in-order cursor over a tree it borrows (the caller keeps the tree alive): a stack of the
// nodes still to visit on the way back up, whose top is the current node. Stepping and seeking
// allocate nothing once the stack has grown to the tree's depth.
class TreeCursor {
 public:
  // Positions at the first node with key >= target.
  void Seek(const Node* root, std::string_view target) {
    stack_.clear();
    const Node* n = root;
    while (n != nullptr) {
      if (itemCompare(n->key(), target) >= 0) {
        stack_.push_back(n);
        n = n->left;
      } else {
        n = n->right;
      }
    }
  }
  // The current node, or null past the end.
  const Node* Top() const { return stack_.empty() ? nullptr : stack_.back(); }
  void Next() {
    if (stack_.empty())
      return;
    const Node* n = stack_.back()->right;
    stack_.pop_back();
    while (n != nullptr) {
      stack_.push_back(n);
      n = n->left;
    }
  }
  void Clear() { stack_.clear(); }
  void Reserve(size_t depth) { stack_.reserve(depth); }

 private:
  std::vector<const Node*> stack_;
};

}  // namespace trovel::index::store::gtreap
