#include "trovel/index/store/gtreap/treap.h"

#include <new>
#include <random>
#include <vector>

namespace trovel::index::store::gtreap {
namespace {

// Inside this file a Node* held by a local or passed by value is an owned reference, as in
// NodeRef; the helpers say which references they consume and which they return.

// A new node with one reference, adopting the references `left` and `right`.
Node* makeNode(std::string_view key, std::string_view value, uint64_t priority, Node* left,
               Node* right, uint32_t flags = 0) {
  void* mem = ::operator new(sizeof(Node) + key.size() + value.size());
  Node* n = new (mem) Node;
  n->refs.store(1, std::memory_order_relaxed);
  n->keyLen = static_cast<uint32_t>(key.size());
  n->valueLen = static_cast<uint32_t>(value.size());
  n->flags = flags;
  n->priority = priority;
  n->left = left;
  n->right = right;
  char* data = reinterpret_cast<char*>(n + 1);
  if (!key.empty())
    std::memcpy(data, key.data(), key.size());
  if (!value.empty())
    std::memcpy(data + key.size(), value.data(), value.size());
  return n;
}

// Frees the node itself, not its children.
void freeNode(Node* n) {
  n->~Node();
  ::operator delete(static_cast<void*>(n));
}

// True when the caller's reference is the only one. The acquire pairs with the release of
// whoever dropped the others, so their reads of the node are over before the caller rewrites it.
bool unique(const Node* n) { return n->refs.load(std::memory_order_acquire) == 1; }

// Consumes n; returns a node equal to it that the caller owns exclusively: n itself when
// unique, otherwise a copy sharing n's children.
Node* exclusive(Node* n) {
  if (unique(n))
    return n;
  NodeRef::retain(n->left);
  NodeRef::retain(n->right);
  Node* copy = makeNode(n->key(), n->value(), n->priority, n->left, n->right, n->flags);
  NodeRef::release(n);
  return copy;
}

// Consumes n; hands its children's references to left and right.
void detach(Node* n, Node*& left, Node*& right) {
  left = n->left;
  right = n->right;
  if (unique(n)) {
    freeNode(n);
    return;
  }
  NodeRef::retain(left);
  NodeRef::retain(right);
  NodeRef::release(n);
}

// Consumes n (whose key equals the one being set); returns it with the new value and flags.
Node* replaceValue(Node* n, std::string_view value, uint32_t flags) {
  if (unique(n) && n->valueLen == value.size()) {
    if (!value.empty())
      std::memcpy(n->valueData(), value.data(), value.size());
    n->flags = flags;
    return n;
  }
  const bool own = unique(n);
  if (!own) {
    NodeRef::retain(n->left);
    NodeRef::retain(n->right);
  }
  Node* fresh = makeNode(n->key(), value, n->priority, n->left, n->right, flags);
  if (own)
    freeNode(n);
  else
    NodeRef::release(n);
  return fresh;
}

// Consumes n; left gets the keys less than key, right the greater ones; an equal item is
// dropped.
void split(Node* n, std::string_view key, Node*& left, Node*& right) {
  if (n == nullptr) {
    left = right = nullptr;
    return;
  }
  const int c = itemCompare(key, n->key());
  if (c == 0) {
    detach(n, left, right);
    return;
  }
  n = exclusive(n);
  if (c < 0) {
    split(n->left, key, left, n->left);
    right = n;
  } else {
    split(n->right, key, n->right, right);
    left = n;
  }
}

// Consumes both; every key of left is less than every key of right.
Node* join(Node* left, Node* right) {
  if (left == nullptr)
    return right;
  if (right == nullptr)
    return left;
  if (left->priority > right->priority) {
    left = exclusive(left);
    left->right = join(left->right, right);
    return left;
  }
  right = exclusive(right);
  right->left = join(left, right->left);
  return right;
}

Node* upsert(Node* n, std::string_view key, std::string_view value, uint64_t priority,
             uint32_t flags) {
  if (n == nullptr)
    return makeNode(key, value, priority, nullptr, nullptr, flags);
  const int c = itemCompare(key, n->key());
  if (c == 0)
    return replaceValue(n, value, flags);
  if (priority > n->priority) {
    Node* left;
    Node* right;
    split(n, key, left, right);
    return makeNode(key, value, priority, left, right, flags);
  }
  n = exclusive(n);
  if (c < 0)
    n->left = upsert(n->left, key, value, priority, flags);
  else
    n->right = upsert(n->right, key, value, priority, flags);
  return n;
}

// REQUIRES: the key is in the tree n.
Node* remove(Node* n, std::string_view key) {
  const int c = itemCompare(key, n->key());
  if (c == 0) {
    Node* left;
    Node* right;
    detach(n, left, right);
    return join(left, right);
  }
  n = exclusive(n);
  if (c < 0)
    n->left = remove(n->left, key);
  else
    n->right = remove(n->right, key);
  return n;
}

// A tree of the items (strictly ascending keys) with random priorities, in one pass: a stack
// holds the right spine, whose priorities fall towards its end.
Node* buildSorted(std::span<const KeyValue> items) {
  std::vector<Node*> spine;
  spine.reserve(64);
  for (const KeyValue& item : items) {
    Node* x = makeNode(item.key, item.value, Treap::RandomPriority(), nullptr, nullptr);
    Node* last = nullptr;
    while (!spine.empty() && spine.back()->priority < x->priority) {
      last = spine.back();
      spine.pop_back();
    }
    x->left = last;
    if (!spine.empty())
      spine.back()->right = x;
    spine.push_back(x);
  }
  return spine.empty() ? nullptr : spine.front();
}

// Splits a tree whose nodes the caller owns exclusively around key, in place: left gets the
// keys less than key, right the greater ones; returns the node with an equal key (its children
// cleared), or null.
Node* splitOwned(Node* n, std::string_view key, Node*& left, Node*& right) {
  if (n == nullptr) {
    left = right = nullptr;
    return nullptr;
  }
  const int c = itemCompare(key, n->key());
  if (c == 0) {
    left = n->left;
    right = n->right;
    n->left = n->right = nullptr;
    return n;
  }
  if (c < 0) {
    Node* eq = splitOwned(n->left, key, left, n->left);
    right = n;
    return eq;
  }
  Node* eq = splitOwned(n->right, key, n->right, right);
  left = n;
  return eq;
}

// Consumes both: `a` any tree, `b` a tree the caller owns exclusively, whose items win over
// a's items of equal keys.
Node* unite(Node* a, Node* b) {
  if (b == nullptr)
    return a;
  if (a == nullptr)
    return b;
  if (a->priority > b->priority) {
    Node* bl;
    Node* br;
    Node* eq = splitOwned(b, a->key(), bl, br);
    if (eq != nullptr) {
      a = replaceValue(a, eq->value(), eq->flags);
      freeNode(eq);
    } else {
      a = exclusive(a);
    }
    a->left = unite(a->left, bl);
    a->right = unite(a->right, br);
    return a;
  }
  Node* al;
  Node* ar;
  split(a, b->key(), al, ar);
  b->left = unite(al, b->left);
  b->right = unite(ar, b->right);
  return b;
}

// Consumes n.
void drainInOrder(Node* n, const std::function<void(const Node*)>& visit) {
  while (n != nullptr) {
    if (!unique(n)) {
      Treap::VisitAscend(n, std::string_view(), [&](const Node* m) {
        visit(m);
        return true;
      });
      NodeRef::release(n);
      return;
    }
    drainInOrder(n->left, visit);
    visit(n);
    Node* right = n->right;
    freeNode(n);
    n = right;
  }
}

Node* copyInKeyOrder(const Node* n) {
  if (n == nullptr)
    return nullptr;
  Node* left = copyInKeyOrder(n->left);
  Node* copy = makeNode(n->key(), n->value(), n->priority, left, nullptr, n->flags);
  copy->right = copyInKeyOrder(n->right);
  return copy;
}

uint64_t seed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

void NodeRef::release(Node* n) {
  // Recurses on the left, loops on the right: the depth used is at most the tree's.
  while (n != nullptr) {
    if (n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
      return;
    Node* left = n->left;
    Node* right = n->right;
    freeNode(n);
    release(left);
    n = right;
  }
}

const Node* Treap::Find(const Node* n, std::string_view key) {
  while (n != nullptr) {
    const int c = itemCompare(key, n->key());
    if (c == 0)
      return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

NodeRef Treap::Upsert(NodeRef root, std::string_view key, std::string_view value, uint64_t priority,
                      bool tombstone) {
  if (tombstone)
    value = std::string_view();
  return NodeRef::Adopt(
      upsert(root.Leak(), key, value, priority, tombstone ? Node::kTombstone : 0));
}

NodeRef Treap::UpsertSorted(NodeRef root, std::span<const KeyValue> items) {
  return NodeRef::Adopt(unite(root.Leak(), buildSorted(items)));
}

void Treap::DrainInOrder(NodeRef root, const std::function<void(const Node*)>& visit) {
  drainInOrder(root.Leak(), visit);
}

NodeRef Treap::Delete(NodeRef root, std::string_view key) {
  if (Find(root.get(), key) == nullptr)
    return root;
  return NodeRef::Adopt(remove(root.Leak(), key));
}

NodeRef Treap::CopyInKeyOrder(const Node* root) { return NodeRef::Adopt(copyInKeyOrder(root)); }

uint64_t Treap::RandomPriority() {
  // SplitMix64 over one atomic counter: every caller gets a distinct step of the sequence
  // without a lock.
  static std::atomic<uint64_t> state{seed()};
  uint64_t z =
      state.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z >> 1;
}

}  // namespace trovel::index::store::gtreap
