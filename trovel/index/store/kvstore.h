// The ordered key-value store the index keeps its rows in.
//
// Keys and values are byte strings. Keys order by plain unsigned byte comparison, so a proper
// prefix sorts before every longer key extending it. A value may be empty; an absent key (no
// value) is distinct from a key holding the empty value.
//
// A store hands out readers, which are snapshots: a reader sees exactly the entries present when
// it was made, whatever batches run afterwards. Changes go through a writer as batches of sets,
// deletes and merges.
//
// Every reader, iterator, writer and batch is closed after use. Close() may be called twice; the
// destructor closes quietly, so an early return never leaks. These objects are move-only and are
// handed out as std::unique_ptr of their interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/base/status.h"

namespace trovel::index::store {

// Combines merge operands with a key's value: the dictionary rows keep their counts this way, so
// a writer adds to a count without reading it first.
//
// The store calls it while holding its write lock, from whichever thread executes a batch; an
// operator must be callable from any thread and keep no per-call state.
class MergeOperator {
 public:
  virtual ~MergeOperator() = default;

  // The key's value after applying every operand, in order, to `existingValue` (empty when the
  // key is absent). An empty optional means the merge failed.
  virtual std::optional<std::string> FullMerge(std::string_view key,
                                               std::optional<std::string_view> existingValue,
                                               const std::vector<std::string>& operands) const = 0;

  // One operand equivalent to applying `leftOperand` then `rightOperand`, or an empty optional
  // when the two cannot be combined (both are then kept).
  virtual std::optional<std::string> PartialMerge(std::string_view key,
                                                  std::string_view leftOperand,
                                                  std::string_view rightOperand) const = 0;

  virtual std::string Name() const = 0;
};

// An ordered cursor over a reader's entries.
//
// A new iterator is positioned at its first entry (or is invalid when there is none). `Next` on
// the last entry, or on an invalid iterator, leaves it invalid. One caller at a time uses an
// iterator; different iterators may run on different threads.
//
// Views (Current, Key, Value) point at the store's own bytes without copying; callers only read
// them. Each store says how long they live; at least until the next Next, Seek or Close of this
// iterator.
class KVIterator {
 public:
  KVIterator() = default;
  KVIterator(const KVIterator&) = delete;
  KVIterator& operator=(const KVIterator&) = delete;
  virtual ~KVIterator() = default;

  // Releases what the iterator holds; the iterator is invalid afterwards. May be called twice.
  virtual Result<void> Close() = 0;

  // Sets key and value to the current entry and returns true, or returns false (leaving key and
  // value untouched) when the iterator is invalid.
  virtual bool Current(std::string_view& key, std::string_view& value) const = 0;

  // The current key; empty when invalid.
  virtual std::string_view Key() const = 0;
  // The current value; empty when invalid.
  virtual std::string_view Value() const = 0;
  virtual bool Valid() const = 0;

  // Moves to the next entry.
  virtual void Next() = 0;

  // Reads a run of entries: fills out[0], out[1], ... with the current entry and those after it,
  // in key order, stopping when `out` is full or the entries run out, and returns how many it
  // filled. The iterator is left on the entry after the last one returned (invalid when there is
  // none), as if Next had been called once per entry returned; an invalid iterator, or an empty
  // `out`, returns 0 and stays where it is. Entries past the count are left untouched.
  //
  // The views live as long as the store says views of Current do: the default, built on Current
  // and Next, keeps each view past the following Next, so a store whose views end at the next
  // Next must override it. A store overrides it to read the run in one tight loop.
  virtual size_t NextEntries(std::span<std::pair<std::string_view, std::string_view>> out) {
    size_t n = 0;
    while (n < out.size() && Current(out[n].first, out[n].second)) {
      ++n;
      Next();
    }
    return n;
  }

  // Moves to the first entry not less than `key`, kept within the iterator's bounds: a key before
  // the start (or before the prefix) lands on the first entry within them; a key past every entry
  // within them leaves the iterator invalid.
  virtual void Seek(std::string_view key) = 0;

 protected:
  KVIterator(KVIterator&&) = default;
  KVIterator& operator=(KVIterator&&) = default;
};

// A snapshot of the store: it sees exactly the entries present when it was made. Any number of
// readers, on any threads, run beside a writer; one reader may be shared by threads for Get and
// for making iterators. A reader must be closed; an iterator must not be used after its reader
// is closed unless its store says otherwise.
class KVReader {
 public:
  KVReader() = default;
  KVReader(const KVReader&) = delete;
  KVReader& operator=(const KVReader&) = delete;
  virtual ~KVReader() = default;

  virtual Result<void> Close() = 0;

  // A fresh copy of the key's value, or an empty optional (and no error) when it is absent.
  virtual Result<std::optional<std::string>> Get(std::string_view key) const = 0;

  // Get for each key, in the order given.
  virtual Result<std::vector<std::optional<std::string>>> MultiGet(
      const std::vector<std::string>& keys) const = 0;

  // The entries whose key begins with `prefix`, in key order.
  virtual std::unique_ptr<KVIterator> PrefixIterator(std::string_view prefix) const = 0;

  // The entries with start <= key < end, in key order; an absent bound does not limit.
  virtual std::unique_ptr<KVIterator> RangeIterator(std::optional<std::string_view> start,
                                                    std::optional<std::string_view> end) const = 0;

 protected:
  KVReader(KVReader&&) = default;
  KVReader& operator=(KVReader&&) = default;
};

// A list of changes applied together by KVWriter::ExecuteBatch. Keys, values and operands are
// copied in, so the caller may reuse its buffers at once. One thread at a time uses a batch.
class KVBatch {
 public:
  KVBatch() = default;
  KVBatch(const KVBatch&) = delete;
  KVBatch& operator=(const KVBatch&) = delete;
  virtual ~KVBatch() = default;

  virtual void Set(std::string_view key, std::string_view value) = 0;
  virtual void Delete(std::string_view key) = 0;
  virtual void Merge(std::string_view key, std::string_view operand) = 0;
  // Empties the batch.
  virtual void Reset() = 0;
  virtual Result<void> Close() = 0;

 protected:
  KVBatch(KVBatch&&) = default;
  KVBatch& operator=(KVBatch&&) = default;
};

// Sizes of a batch about to be built, so a store can lay it out at once.
struct KVBatchOptions {
  // The bytes the caller needs to lay out every key and value of the batch.
  int64_t TotalBytes = 0;
  int64_t NumSets = 0;
  int64_t NumDeletes = 0;
  int64_t NumMerges = 0;
};

// What KVWriter::NewBatchEx gives: a zero-filled buffer of TotalBytes bytes for the caller to lay
// out its keys and values in, and the batch they go into.
struct KVBatchEx {
  std::string Buffer;
  std::unique_ptr<KVBatch> Batch;
};

// Applies batches to its store. ExecuteBatch calls of all writers of one store are serialised.
// A writer must not outlive its store.
class KVWriter {
 public:
  KVWriter() = default;
  KVWriter(const KVWriter&) = delete;
  KVWriter& operator=(const KVWriter&) = delete;
  virtual ~KVWriter() = default;

  virtual Result<void> Close() = 0;

  // Applies the batch, which must come from this store's NewBatch or NewBatchEx. Merges apply
  // first, then sets and deletes in call order. The batch is left as it was.
  virtual Status ExecuteBatch(KVBatch& batch) = 0;

  virtual std::unique_ptr<KVBatch> NewBatch() = 0;
  virtual Result<KVBatchEx> NewBatchEx(const KVBatchOptions& options) = 0;

 protected:
  KVWriter(KVWriter&&) = default;
  KVWriter& operator=(KVWriter&&) = default;
};

// An ordered byte-key store. Reader and Writer may be called from any thread.
class KVStore {
 public:
  KVStore() = default;
  KVStore(const KVStore&) = delete;
  KVStore& operator=(const KVStore&) = delete;
  virtual ~KVStore() = default;

  virtual Result<void> Close() = 0;
  virtual Result<std::unique_ptr<KVReader>> Reader() = 0;
  virtual Result<std::unique_ptr<KVWriter>> Writer() = 0;

  // A hint that a run of writes is over (a bulk load, say): the store may reorganise its
  // entries for reading. Every reader, made before or after, sees exactly the same entries, and
  // later writes still work. By default nothing happens.
  virtual void Optimize() {}

 protected:
  KVStore(KVStore&&) = default;
  KVStore& operator=(KVStore&&) = default;
};

}  // namespace trovel::index::store
