// A frozen, sorted, contiguous table of entries: what the store turns its treap into once the
// entries stop changing, so readers scan by bumping a pointer and seek by binary search.
//
// Layout: one byte arena of records in key order, each [varint key length][varint value
// length][key][value], and the arena offset of every kBlock-th record. A lookup binary-searches
// the blocks by their first key, then steps through at most one block. The table never changes
// once built and is shared by every snapshot that sees it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/base/coding.h"
#include "trovel/index/store/gtreap/treap.h"

namespace trovel::index::store::gtreap {

class FlatTable {
 public:
  // Records per block of the sparse offset index.
  static constexpr size_t kBlock = 16;

  // Appends entries in strictly ascending key order, then Finish() makes the table.
  class Builder {
   public:
    // Hints of the final size; the builder grows past them when needed.
    void Reserve(size_t entries, size_t bytes);
    // REQUIRES: key greater than every key added before.
    void Add(std::string_view key, std::string_view value);
    std::shared_ptr<const FlatTable> Finish();

   private:
    std::string arena_;
    std::vector<uint64_t> blocks_;
    size_t size_ = 0;
  };

  // The entries of the tree, skipping tombstones. Drops the reference `root` holds, freeing
  // the nodes it alone reached as the walk passes them. `bytes`: a hint of the table's size.
  static std::shared_ptr<const FlatTable> FromTree(NodeRef root, size_t bytes = 0);

  // The arena bytes of one record.
  static size_t RecordBytes(size_t keyBytes, size_t valueBytes) {
    return UvarintSize(keyBytes) + UvarintSize(valueBytes) + keyBytes + valueBytes;
  }

  size_t size() const { return size_; }
  // Bytes held: arena and offsets.
  size_t memoryBytes() const { return arena_.capacity() + blocks_.capacity() * sizeof(uint64_t); }

  // The ordinal of the first entry within [lo, hi) whose key is not less than key, or hi.
  size_t LowerBound(std::string_view key, size_t lo, size_t hi) const;
  // As LowerBound, but starting from `from` (with lo <= from <= hi and every entry before
  // `from` known to be less than key): costs the logarithm of the distance moved.
  size_t LowerBoundFrom(std::string_view key, size_t from, size_t hi) const;
  // The ordinal of the first entry within [lo, hi) whose key does not begin with prefix, given
  // that the entry at lo (if any) and those after it up to the answer all do.
  size_t PrefixEnd(std::string_view prefix, size_t lo, size_t hi) const;

  // The value of the equal key, or null when absent. Views live as long as the table.
  bool Find(std::string_view key, std::string_view& value) const;

  // Arena offset of the record with ordinal `ord` (ord < size()); walks at most one block.
  size_t OffsetOf(size_t ord) const;

  // Decodes the record at `pos`; returns the offset of the next record.
  size_t Decode(size_t pos, std::string_view& key, std::string_view& value) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(arena_.data()) + pos;
    const unsigned char* start = p;
    const uint32_t kl = ReadUvarint32Unchecked(p);
    const uint32_t vl = ReadUvarint32Unchecked(p);
    const char* data = reinterpret_cast<const char*>(p);
    key = std::string_view(data, kl);
    value = std::string_view(data + kl, vl);
    return pos + static_cast<size_t>(p - start) + kl + vl;
  }

 private:
  std::string_view keyAt(size_t pos) const {
    std::string_view k;
    std::string_view v;
    Decode(pos, k, v);
    return k;
  }
  // The first block in [bLo, bHi) whose first key is greater than key, or bHi.
  size_t firstBlockAfter(std::string_view key, size_t bLo, size_t bHi) const;
  // Steps from ordinal `ord` (in block `ord / kBlock`, at arena offset `pos`) to the first
  // entry not less than key, stopping at hi.
  size_t scan(std::string_view key, size_t ord, size_t pos, size_t hi) const;

  std::string arena_;
  std::vector<uint64_t> blocks_;
  size_t size_ = 0;
};

// A cursor over the ordinals [lo, hi) of a table. Views point into the table.
class FlatCursor {
 public:
  FlatCursor() = default;
  // Invalid until positioned by moveTo or seek.
  FlatCursor(const FlatTable* table, size_t lo, size_t hi)
      : t_(table), lo_(lo), hi_(hi), ord_(hi) {}

  bool valid() const { return ord_ < hi_; }
  std::string_view key() const { return key_; }
  std::string_view value() const { return value_; }
  size_t lo() const { return lo_; }
  size_t hi() const { return hi_; }

  // Positions at ordinal ord (lo <= ord <= hi).
  void moveTo(size_t ord) {
    ord_ = ord;
    if (ord_ < hi_)
      next_ = t_->Decode(t_->OffsetOf(ord_), key_, value_);
  }
  void next() {
    if (ord_ >= hi_)
      return;
    if (++ord_ < hi_)
      next_ = t_->Decode(next_, key_, value_);
  }
  // The first entry not less than target within the bounds; forwards from the current entry
  // when the target lies ahead of it.
  void seek(std::string_view target) {
    if (ord_ < hi_ && itemCompare(key_, target) < 0)
      moveTo(t_->LowerBoundFrom(target, ord_ + 1, hi_));
    else
      moveTo(t_->LowerBound(target, lo_, hi_));
  }
  void invalidate() { ord_ = hi_; }
  // Fills out[0..n) with the current entry and those after it, stopping at n or the end of the
  // bounds, and returns the count; the cursor is left on the entry after the last one filled.
  size_t read(std::pair<std::string_view, std::string_view>* out, size_t n) {
    if (ord_ >= hi_ || n == 0)
      return 0;
    const size_t count = std::min(n, hi_ - ord_);
    out[0] = {key_, value_};
    size_t pos = next_;
    for (size_t i = 1; i < count; ++i) pos = t_->Decode(pos, out[i].first, out[i].second);
    ord_ += count;
    if (ord_ < hi_)
      next_ = t_->Decode(pos, key_, value_);
    return count;
  }

 private:
  const FlatTable* t_ = nullptr;
  size_t lo_ = 0;
  size_t hi_ = 0;
  size_t ord_ = 0;
  size_t next_ = 0;  // arena offset of the record after the current one
  std::string_view key_;
  std::string_view value_;
};

}  // namespace trovel::index::store::gtreap
