#include "trovel/index/store/gtreap/flat_table.h"

#include <utility>

namespace trovel::index::store::gtreap {
void FlatTable::Builder::Reserve(size_t entries, size_t bytes) {
  arena_.reserve(bytes);
  blocks_.reserve((entries + kBlock - 1) / kBlock);
}

void FlatTable::Builder::Add(std::string_view key, std::string_view value) {
  if (size_ % kBlock == 0)
    blocks_.push_back(arena_.size());
  AppendUvarint(arena_, static_cast<uint32_t>(key.size()));
  AppendUvarint(arena_, static_cast<uint32_t>(value.size()));
  arena_.append(key);
  arena_.append(value);
  ++size_;
}

std::shared_ptr<const FlatTable> FlatTable::Builder::Finish() {
  auto t = std::make_shared<FlatTable>();
  // A little room left over is cheaper than a copy of the whole arena to give it back.
  if (arena_.capacity() - arena_.size() > arena_.size() / 16)
    arena_.shrink_to_fit();
  blocks_.shrink_to_fit();
  t->arena_ = std::move(arena_);
  t->blocks_ = std::move(blocks_);
  t->size_ = std::exchange(size_, 0);
  arena_.clear();
  blocks_.clear();
  return t;
}

std::shared_ptr<const FlatTable> FlatTable::FromTree(NodeRef root, size_t bytes) {
  // One walk: past the hint the arena grows by doubling, which copies sequentially and costs
  // less than a second walk over nodes scattered in memory.
  Builder b;
  b.Reserve(0, bytes);
  Treap::DrainInOrder(std::move(root), [&](const Node* n) {
    if (!n->tombstone())
      b.Add(n->key(), n->value());
  });
  return b.Finish();
}

size_t FlatTable::OffsetOf(size_t ord) const {
  size_t pos = blocks_[ord / kBlock];
  std::string_view k;
  std::string_view v;
  for (size_t i = ord % kBlock; i > 0; --i) pos = Decode(pos, k, v);
  return pos;
}

size_t FlatTable::firstBlockAfter(std::string_view key, size_t bLo, size_t bHi) const {
  while (bLo < bHi) {
    const size_t mid = bLo + (bHi - bLo) / 2;
    if (itemCompare(keyAt(blocks_[mid]), key) > 0)
      bHi = mid;
    else
      bLo = mid + 1;
  }
  return bLo;
}

size_t FlatTable::scan(std::string_view key, size_t ord, size_t pos, size_t hi) const {
  std::string_view k;
  std::string_view v;
  while (ord < hi) {
    const size_t next = Decode(pos, k, v);
    if (itemCompare(k, key) >= 0)
      break;
    pos = next;
    ++ord;
  }
  return ord;
}

size_t FlatTable::LowerBound(std::string_view key, size_t lo, size_t hi) const {
  if (lo >= hi)
    return hi;
  const size_t bLo = lo / kBlock;
  const size_t bHi = (hi - 1) / kBlock + 1;
  // Every entry before block b-1's first key is less than it, hence less than key; block b's
  // first key is greater than key.
  const size_t b = firstBlockAfter(key, bLo + 1, bHi);
  const size_t start = b - 1 == bLo ? lo : (b - 1) * kBlock;
  return scan(key, start, OffsetOf(start), hi);
}

size_t FlatTable::LowerBoundFrom(std::string_view key, size_t from, size_t hi) const {
  if (from >= hi)
    return hi;
  const size_t bFrom = from / kBlock;
  const size_t bHi = (hi - 1) / kBlock + 1;
  // Gallop over the blocks ahead: blocks before lo start at or below key, the block at probe
  // (or the end) above it.
  size_t lo = bFrom + 1;
  size_t probe = bHi;
  for (size_t step = 1;; step *= 2) {
    const size_t p = bFrom + step;
    if (p >= bHi)
      break;
    if (itemCompare(keyAt(blocks_[p]), key) > 0) {
      probe = p;
      break;
    }
    lo = p + 1;
  }
  const size_t b = firstBlockAfter(key, lo, probe);
  const size_t start = b - 1 == bFrom ? from : (b - 1) * kBlock;
  return scan(key, start, OffsetOf(start), hi);
}

size_t FlatTable::PrefixEnd(std::string_view prefix, size_t lo, size_t hi) const {
  if (lo >= hi)
    return hi;
  const auto outside = [&](size_t pos) { return !keyAt(pos).starts_with(prefix); };
  const size_t bLo = lo / kBlock;
  const size_t bHi = (hi - 1) / kBlock + 1;
  size_t bl = bLo + 1;
  size_t bh = bHi;
  for (size_t step = 1;; step *= 2) {
    const size_t p = bLo + step;
    if (p >= bHi)
      break;
    if (outside(blocks_[p])) {
      bh = p;
      break;
    }
    bl = p + 1;
  }
  while (bl < bh) {
    const size_t mid = bl + (bh - bl) / 2;
    if (outside(blocks_[mid]))
      bh = mid;
    else
      bl = mid + 1;
  }
  size_t ord = bl - 1 == bLo ? lo : (bl - 1) * kBlock;
  size_t pos = OffsetOf(ord);
  std::string_view k;
  std::string_view v;
  while (ord < hi) {
    const size_t next = Decode(pos, k, v);
    if (!k.starts_with(prefix))
      break;
    pos = next;
    ++ord;
  }
  return ord;
}

bool FlatTable::Find(std::string_view key, std::string_view& value) const {
  const size_t ord = LowerBound(key, 0, size_);
  if (ord >= size_)
    return false;
  std::string_view k;
  std::string_view v;
  Decode(OffsetOf(ord), k, v);
  if (k != key)
    return false;
  value = v;
  return true;
}

}  // namespace trovel::index::store::gtreap
