// "gtreap": the in-memory ordered key-value store over a persistent treap.
//
// The store holds one current snapshot; a batch replaces it with a new one made by path copying,
// and a reader is a copy of the snapshot taken under the store's lock. Every snapshot stays an
// unchanging map, so readers and their iterators see it whatever batches run later, and never
// take the store's lock.
//
// A snapshot is a treap, optionally laid over a frozen table (FlatTable). Freeze() turns the
// current entries into one frozen table, which readers scan by bumping a pointer; batches after
// it go into a treap over the table, whose tombstones hide the table's deleted entries, until the
// next Freeze() folds them in.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/index/store/gtreap/flat_table.h"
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

// What a reader sees: the entries of `tree` over those of `base` (either may be empty). Over a
// base, a tree item hides the base's entry of the same key, and a tombstone hides it without an
// entry of its own. Without a base, the tree holds no tombstones.
struct Snapshot {
  std::shared_ptr<const FlatTable> base;
  NodeRef tree;
};

// Sizes of the current snapshot, for memory accounting.
struct StoreStats {
  size_t frozenEntries = 0;  // entries of the frozen table
  size_t frozenBytes = 0;    // bytes the frozen table holds
};

// A store. Reader, Writer, Close, Freeze and CompactInKeyOrder may be called from any thread.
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

  // Folds the current entries into one frozen table, so readers made afterwards scan and seek
  // over contiguous memory (an iteration step is a pointer bump) and the tree's nodes are freed
  // once no reader holds them. Costs one pass over every entry; does nothing when nothing
  // changed since the last call. Safe at any time: readers made before keep what they see, and
  // later batches work as ever (on a small tree over the table). Holds the lock throughout.
  void Freeze();

  // The same as Freeze (the frozen table lies in key order).
  void CompactInKeyOrder() { Freeze(); }
  // The end of a run of writes: freezes.
  void Optimize() override { Freeze(); }

  StoreStats Stats();

  const MergeOperator* mergeOperator() const { return mo_; }

 private:
  // Freeze's work under the lock; false when there was nothing to fold in. The nodes it drops
  // are freed after the lock is released.
  bool freezeLocked();
  // Hands pages of freed memory back to the system.
  static void releaseFreedMemory();

  const MergeOperator* const mo_;
  // Guards base_ and root_; held for a whole batch and while a reader copies the snapshot.
  std::mutex m_;
  std::shared_ptr<const FlatTable> base_;
  NodeRef root_;
  std::vector<KeyValue> sorted_;  // a batch's sets, reused from batch to batch
  size_t treeBytes_ = 0;          // table bytes of the values set since the last fold, at most
};

// A snapshot reader. Get, MultiGet and the iterator factories may be called from any number of
// threads at once. After Close the reader sees an empty map.
class Reader final : public KVReader {
 public:
  explicit Reader(Snapshot snap) : snap_(std::move(snap)) {}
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
  Snapshot snap_;
};

// A synchronous in-order cursor over a snapshot: a cursor on the frozen table (its bounds
// turned into ordinals once, so a step is a pointer bump and an ordinal compare) and one on the
// tree (a stack of the nodes still to visit), merged when both hold entries. Stepping and
// seeking allocate nothing. A new iterator is positioned at its first entry.
//
// Views from Current, Key and Value point into the snapshot: the iterator holds its own
// references, so they stay valid until the iterator is closed or destroyed, and for as long as
// the reader it came from stays open, across any Next and Seek.
class Iterator final : public KVIterator {
 public:
  // Bounds: entries with the prefix when `prefix` is set; start <= key < end for the bounds set.
  Iterator(Snapshot snap, std::optional<std::string_view> prefix,
           std::optional<std::string_view> start, std::optional<std::string_view> end);
  ~Iterator() override = default;
  Iterator(Iterator&&) = default;
  Iterator& operator=(Iterator&&) = default;

  Result<void> Close() override;
  bool Current(std::string_view& key, std::string_view& value) const override;
  std::string_view Key() const override { return key_; }
  std::string_view Value() const override { return value_; }
  bool Valid() const override { return valid_; }
  void Next() override;
  // Over the frozen table alone, one loop decoding the run in place; otherwise (a tree, or a
  // tree over the table) entry by entry. The views live as those of Current do.
  size_t NextEntries(std::span<std::pair<std::string_view, std::string_view>> out) override;
  // Targets the later of key and the start; a target before the prefix moves to the prefix, one
  // past every key with the prefix leaves the iterator invalid (so does any target when the
  // prefix is all 0xff bytes and the target lies beyond it).
  void Seek(std::string_view key) override;

 private:
  // Which cursors hold entries.
  enum class Mode : uint8_t { kEmpty, kFlat, kTree, kMerged };

  // Positions at the first entry not less than target.
  void restart(std::string_view target);
  // The tree cursor's node when within the bounds; past them, empties the tree cursor and
  // gives null. Keys only grow, so once past a bound the cursor stays past it.
  const Node* treeTop();
  // Sets the current entry from the cursors.
  void settle();
  void exhaust();

  Snapshot snap_;
  Mode mode_ = Mode::kEmpty;
  FlatCursor flat_;
  TreeCursor tree_;
  // The current entry, and which cursors stand on it (both when a tree item hides a table
  // entry of the same key).
  std::string_view key_;
  std::string_view value_;
  bool valid_ = false;
  bool onFlat_ = false;
  bool onTree_ = false;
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
