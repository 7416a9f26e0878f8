/*
 * Runs the treap against a std::map given the same updates, then tests key order, depth, copying,
 * pivot visits and priorities on small trees of their own. Two helpers carry the tree checks:
 * contents flattens a tree into a map for comparison, and checkShape walks the nodes to test
 * ordering and heap priorities. Keys come from fixed seeds but priorities do not, so tree shapes
 * differ between runs and the tests assert invariants and bounds, not exact shapes.
 */
#include "trovel/index/store/gtreap/treap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace trovel::index::store::gtreap {
namespace {

using Model = std::map<std::string, std::string>;

// The empty pivot sorts before every other key, so the walk covers the whole tree. The map sorts
// by itself, so a misordered tree could still compare equal here; checkShape covers that.
Model contents(const NodeRef& root) {
  Model out;
  Treap::VisitAscend(root.get(), "", [&](const Node* n) {
    out.emplace(std::string(n->key()), std::string(n->value()));
    return true;
  });
  return out;
}

// Order by key, heap by priority; returns the depth.
int checkShape(const Node* n, const std::string* lo, const std::string* hi) {
  if (n == nullptr)
    return 0;
  std::string key(n->key());
  // A null bound means unlimited on that side. The comparison is strict, so a duplicate key fails
  // too.
  if (lo != nullptr) {
    EXPECT_LT(itemCompare(*lo, key), 0);
  }
  if (hi != nullptr) {
    EXPECT_LT(itemCompare(key, *hi), 0);
  }
  if (n->left != nullptr) {
    EXPECT_GE(n->priority, n->left->priority);
  }
  if (n->right != nullptr) {
    EXPECT_GE(n->priority, n->right->priority);
  }
  return 1 + std::max(checkShape(n->left, lo, &key), checkShape(n->right, &key, hi));
}

// Short keys over a small alphabet (with 0x00 and 0xff) so that updates hit existing keys,
// prefixes of each other and the empty key.
std::string randomKey(std::mt19937_64& rng) {
  static const char kAlphabet[] = {'\0', 'a', 'b', '\xff'};
  // Lengths 0 to 3 over four letters give 1 + 4 + 16 + 64 = 85 possible keys.
  std::string key(rng() % 4, '\0');
  for (char& c : key) c = kAlphabet[rng() % 4];
  return key;
}

TEST(ItemCompare, UnsignedBytesPrefixFirst) {
  // The explicit length matters: a bare "\0" literal would convert to an empty view.
  EXPECT_LT(itemCompare("", std::string_view("\0", 1)), 0);
  EXPECT_LT(itemCompare(std::string_view("a\0", 2), "a\x01"), 0);
  EXPECT_LT(itemCompare("ab", "abc"), 0);
  EXPECT_LT(itemCompare("a\x7f", "a\x80"), 0);
  EXPECT_LT(itemCompare("\x01", "\xff"), 0);
  EXPECT_EQ(itemCompare("abc", "abc"), 0);
  EXPECT_GT(itemCompare("b", "abc"), 0);
}

TEST(Treap, MatchesMapAndEveryOldRootStaysUnchanged) {
  std::mt19937_64 rng(12345);
  NodeRef root;
  Model model;
  std::vector<std::pair<NodeRef, Model>> snapshots;
  for (int step = 0; step < 20000; ++step) {
    std::string key = randomKey(rng);
    if (rng() % 3 == 0) {
      root = Treap::Delete(std::move(root), key);
      model.erase(key);
    } else {
      // Values of varying length, so some replacements fit in place and some do not.
      std::string value(rng() % 3, static_cast<char>('0' + step % 10));
      root = Treap::Upsert(std::move(root), key, value, Treap::RandomPriority());
      model[key] = value;
    }
    // The copied root shares its nodes, so later updates must copy their path. By step 999 there
    // are 11 snapshots (steps 0 to 970); the oldest 5 are dropped.
    if (step % 97 == 0)
      snapshots.emplace_back(root, model);
    // Dropping snapshots now and then makes their nodes unshared again, which the updates
    // then rewrite in place.
    if (step % 1000 == 999)
      snapshots.erase(snapshots.begin(), snapshots.begin() + snapshots.size() / 2);
  }
  EXPECT_EQ(contents(root), model);
  checkShape(root.get(), nullptr, nullptr);
  for (const auto& [snapshot, expected] : snapshots) {
    EXPECT_EQ(contents(snapshot), expected);
    checkShape(snapshot.get(), nullptr, nullptr);
  }
  for (const auto& [key, value] : model) {
    const Node* n = Treap::Find(root.get(), key);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value(), value);
  }
}

TEST(Treap, StaysShallowOnSortedInserts) {
  NodeRef root;
  for (int i = 0; i < 100000; ++i) {
    char key[16];
    // Zero padding makes byte order match numeric order, so each insert goes at the right end.
    snprintf(key, sizeof key, "%08d", i);
    root = Treap::Upsert(std::move(root), key, "v", Treap::RandomPriority());
  }
  EXPECT_LT(checkShape(root.get(), nullptr, nullptr), 100);
}

TEST(Treap, CopyInKeyOrderKeepsContentsAndShape) {
  std::mt19937_64 rng(7);
  NodeRef root;
  // The random part contains no digits, so the appended i keeps all 2000 keys distinct.
  for (int i = 0; i < 2000; ++i)
    root = Treap::Upsert(std::move(root), randomKey(rng) + std::to_string(i), std::to_string(i),
                         Treap::RandomPriority());
  NodeRef copy = Treap::CopyInKeyOrder(root.get());
  EXPECT_NE(copy.get(), root.get());
  EXPECT_EQ(contents(copy), contents(root));
  EXPECT_EQ(checkShape(copy.get(), nullptr, nullptr), checkShape(root.get(), nullptr, nullptr));
}

TEST(Treap, DeleteOfAbsentKeyKeepsTheSameTree) {
  NodeRef root = Treap::Upsert(NodeRef(), "a", "1", Treap::RandomPriority());
  const Node* before = root.get();
  root = Treap::Delete(std::move(root), "b");
  EXPECT_EQ(root.get(), before);
}

TEST(Treap, VisitAscendStartsAtPivotAndStopsOnFalse) {
  NodeRef root;
  for (const char* key : {"a", "b", "ba", "c", "d"})
    root = Treap::Upsert(std::move(root), key, "", Treap::RandomPriority());
  std::vector<std::string> seen;
  Treap::VisitAscend(root.get(), "b", [&](const Node* n) {
    seen.emplace_back(n->key());
    // The node is recorded before the false return, so "c" is included and "d" is not.
    return seen.size() < 3;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "ba", "c"}));
}

TEST(Treap, RandomPriorityIsNonNegative63Bit) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 10000; ++i) {
    uint64_t p = Treap::RandomPriority();
    EXPECT_EQ(p >> 63, 0u);
    seen.insert(p);
  }
  // Dropping the low bit could merge two outputs, but among 10000 draws from 63 bits that is
  // vanishingly unlikely.
  EXPECT_EQ(seen.size(), 10000u);
}

}  // namespace
}  // namespace trovel::index::store::gtreap
