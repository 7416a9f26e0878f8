// "gtreap": the in-memory ordered key-value store over a persistent treap.
//
// The store holds one current root; a batch replaces it with a new root made by path copying,
// and a reader is a copy of the root taken under the store's lock. Every root stays an
// unchanging map, so readers and their iterators see their snapshot whatever batches run later,
// and never take the store's lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/index/store/gtreap/treap.h"
#include "trovel/index/store/kvstore.h"

namespace trovel::index::store::gtreap {

// The name the store registers under.
inline constexpr std::string_view kName = "gtreap";

// Errors of New: config["path"] missing or not a text; a path other than the empty text (the
// store keeps nothing on disk).
const Status& ErrMustSpecifyPath();  // "must specify path"
const Status& ErrInvalidArgument();  // "invalid argument"

// Errors of ExecuteBatch.
const Status& ErrWrongTypeOfBatch();      // "wrong type of batch"
const Status& ErrMergeOperatorFailure();  // "merge operator returned failure"

// A store. Reader, Writer and Close may be called from any thread.
class Store final : public KVStore {
 public:
  // Borrows `mo` (may be null when no batch merges), which must outlive the store and its
  // writers.
  explicit Store(const MergeOperator* mo) : mo_(mo) {}
  ~Store() override = default;

  // Does nothing: readers keep their snapshots alive on their own.
  Result<void> Close() override { return {}; }
  // A snapshot of the current entries; costs one reference under the lock. Never fails.
  Result<std::unique_ptr<KVReader>> Reader() override;
  // A writer bound to this store, which it must not outlive. Never fails.
  Result<std::unique_ptr<KVWriter>> Writer() override;

  // Applies an EmulatedBatch made by a writer of this store: every key's pending merges first
  // (FullMerge over the key's current value), then the ops in call order. Holds the store's
  // lock throughout. On a merge failure (always, for a store without merge operator) the merges
  // already applied stay and no op is applied.
  Status ExecuteBatch(KVBatch& batch);

  // Replaces the current tree with an equal one whose nodes are allocated in key order, so
  // scans of a tree built in random order read memory mostly forwards (several times faster).
  // Meant for once the entries stop changing; readers made before keep the old nodes. Holds the
  // lock for the whole copy.
  void CompactInKeyOrder();

  const MergeOperator* mergeOperator() const { return mo_; }

 private:
  const MergeOperator* const mo_;
  // Guards root_; held for a whole batch and while a reader copies the root.
  std::mutex m_;
  NodeRef root_;
};

// A snapshot reader. Get, MultiGet and the iterator factories may be called from any number of
// threads at once. After Close the reader sees an empty map.
class Reader final : public KVReader {
 public:
  explicit Reader(NodeRef root) : root_(std::move(root)) {}
  ~Reader() override = default;

  Result<void> Close() override;
  Result<std::optional<std::string>> Get(std::string_view key) const override;
  Result<std::vector<std::optional<std::string>>> MultiGet(
      const std::vector<std::string>& keys) const override;
  std::unique_ptr<KVIterator> PrefixIterator(std::string_view prefix) const override;
  std::unique_ptr<KVIterator> RangeIterator(std::optional<std::string_view> start,
                                            std::optional<std::string_view> end) const override;

  // The stored bytes of the key's value without copying, or null when absent. Valid while
  // this reader is open.
  std::optional<std::string_view> GetView(std::string_view key) const;

 private:
  NodeRef root_;
};

// A synchronous in-order cursor over a snapshot: a stack of the nodes still to visit on the way
// back up, so stepping and seeking allocate nothing. A new iterator is positioned at its first
// entry.
//
// Views from Current, Key and Value point into the snapshot's nodes: the iterator holds its own
// reference to the root, so they stay valid until the iterator is closed or destroyed, and for
// as long as the reader it came from stays open, across any Next and Seek.
class Iterator final : public KVIterator {
 public:
  // Bounds: entries with the prefix when `prefix` is set; start <= key < end for the bounds set.
  Iterator(NodeRef root, std::optional<std::string_view> prefix,
           std::optional<std::string_view> start, std::optional<std::string_view> end);
  ~Iterator() override = default;
  Iterator(Iterator&&) = default;
  Iterator& operator=(Iterator&&) = default;

  Result<void> Close() override;
  bool Current(std::string_view& key, std::string_view& value) const override;
  std::string_view Key() const override { return curr_ ? curr_->key() : std::string_view(); }
  std::string_view Value() const override { return curr_ ? curr_->value() : std::string_view(); }
  bool Valid() const override { return curr_ != nullptr; }
  void Next() override;
  // Targets the later of key and the start; a target before the prefix moves to the prefix, one
  // past every key with the prefix leaves the iterator invalid (so does any target when the
  // prefix is all 0xff bytes and the target lies beyond it).
  void Seek(std::string_view key) override;

 private:
  // Positions at the first entry not less than target.
  void restart(std::string_view target);
  // Sets curr_ from the top of the stack; leaves the iterator exhausted past its bounds. Keys
  // only grow, so once past a bound the iterator stays past it.
  void settle();

  NodeRef root_;
  // Nodes whose key is not yet visited, deepest last; the top is the current entry.
  std::vector<const Node*> stack_;
  const Node* curr_ = nullptr;
  std::string prefix_;
  std::string start_;
  std::string end_;
  bool hasPrefix_;
  bool hasStart_;
  bool hasEnd_;
};

// Applies batches to a store it borrows (the writer must not outlive it). One thread at a time.
class Writer final : public KVWriter {
 public:
  explicit Writer(Store* store) : store_(store), mo_(store->mergeOperator()) {}
  ~Writer() override = default;

  // Forgets the store; ExecuteBatch then fails.
  Result<void> Close() override;
  Status ExecuteBatch(KVBatch& batch) override;
  // An EmulatedBatch over the store's merge operator, with room for 1000 ops.
  std::unique_ptr<KVBatch> NewBatch() override;
  // A zero-filled buffer of options.TotalBytes bytes (none when negative) and NewBatch().
  Result<KVBatchEx> NewBatchEx(const KVBatchOptions& options) override;

 private:
  Store* store_;
  const MergeOperator* mo_;
};

// The store constructor: config["path"] must be the empty text. `mergeOperator` is borrowed as
// by Store.
Result<std::unique_ptr<KVStore>> New(const MergeOperator* mergeOperator, const ConfigMap& config);

// Registers New under kName with the component registry. Called once, from start-up code.
void Register();

}  // namespace trovel::index::store::gtreap
