#include "trovel/index/store/gtreap/store.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <utility>

#include "trovel/index/store/emulated_batch.h"

namespace trovel::index::store::gtreap {
namespace {

// Deep enough for any treap this process can hold; the stack grows past it if ever needed.
constexpr size_t kStackReserve = 64;

}  // namespace

const Status& ErrMustSpecifyPath() {
  static const Status kErr = Status::Error("must specify path");
  return kErr;
}

const Status& ErrInvalidArgument() {
  static const Status kErr = Status::Error("invalid argument");
  return kErr;
}

const Status& ErrWrongTypeOfBatch() {
  static const Status kErr = Status::Error("wrong type of batch");
  return kErr;
}

const Status& ErrMergeOperatorFailure() {
  static const Status kErr = Status::Error("merge operator returned failure");
  return kErr;
}

Result<std::unique_ptr<KVStore>> New(const MergeOperator* mergeOperator, const ConfigMap& config) {
  if (!config.is_object())
    return ErrMustSpecifyPath();
  auto path = config.find("path");
  if (path == config.end() || !path->is_string())
    return ErrMustSpecifyPath();
  if (!path->get_ref<const std::string&>().empty())
    return ErrInvalidArgument();
  return std::unique_ptr<KVStore>(std::make_unique<Store>(mergeOperator));
}

// Store

namespace {

// The value the snapshot holds for key: a tree item first, then the table.
std::optional<std::string_view> lookup(const FlatTable* base, const Node* tree,
                                       std::string_view key) {
  if (const Node* n = Treap::Find(tree, key); n != nullptr) {
    if (n->tombstone())
      return std::nullopt;
    return n->value();
  }
  std::string_view v;
  if (base != nullptr && base->Find(key, v))
    return v;
  return std::nullopt;
}

// Batches of at least this many ops, all sets in ascending key order, are united with the tree
// in one pass.
constexpr size_t kSortedRunMin = 16;

// Fills out with the ops when they are all sets of strictly ascending keys (what a bulk load
// sends); false otherwise.
bool sortedSets(const std::vector<Op>& ops, std::vector<KeyValue>& out) {
  out.clear();
  if (ops.size() < kSortedRunMin)
    return false;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!ops[i].V || (i > 0 && itemCompare(ops[i - 1].K, ops[i].K) >= 0)) {
      out.clear();
      return false;
    }
  }
  out.reserve(ops.size());
  for (const Op& op : ops) out.push_back(KeyValue{op.K, *op.V});
  return true;
}

}  // namespace

Result<std::unique_ptr<KVReader>> Store::Reader() {
  Snapshot snap;
  {
    std::scoped_lock lock(m_);
    snap.base = base_;
    snap.tree = root_;
  }
  return std::unique_ptr<KVReader>(std::make_unique<gtreap::Reader>(std::move(snap)));
}

Result<std::unique_ptr<KVWriter>> Store::Writer() {
  return std::unique_ptr<KVWriter>(std::make_unique<gtreap::Writer>(this));
}

Status Store::ExecuteBatch(KVBatch& batch) {
  auto* emulated = dynamic_cast<EmulatedBatch*>(&batch);
  if (emulated == nullptr)
    return ErrWrongTypeOfBatch();
  std::scoped_lock lock(m_);
  // The batch works on the root it took over: no reader can copy it meanwhile (they take m_),
  // so nodes only this root reaches are updated in place.
  NodeRef t = std::move(root_);
  const FlatTable* base = base_.get();
  Status status;
  for (const auto& [key, operands] : emulated->Merger.Merges) {
    const std::optional<std::string_view> existingValue = lookup(base, t.get(), key);
    std::optional<std::string> merged;
    if (mo_ != nullptr)
      merged = mo_->FullMerge(key, existingValue, operands);
    if (!merged) {
      status = ErrMergeOperatorFailure();
      break;
    }
    t = Treap::Upsert(std::move(t), key, *merged, Treap::RandomPriority());
  }
  if (status.ok() && sortedSets(emulated->Ops, sorted_)) {
    t = Treap::UpsertSorted(std::move(t), sorted_);
  } else if (status.ok()) {
    std::string_view ignored;
    for (const Op& op : emulated->Ops) {
      if (op.V)
        t = Treap::Upsert(std::move(t), op.K, *op.V, Treap::RandomPriority());
      else if (base != nullptr && base->Find(op.K, ignored))
        t = Treap::Upsert(std::move(t), op.K, {}, Treap::RandomPriority(), /*tombstone=*/true);
      else
        t = Treap::Delete(std::move(t), op.K);
    }
  }
  root_ = std::move(t);
  // What the next fold may have to add to the table (sets of keys already there overcount).
  for (const auto& [key, operands] : emulated->Merger.Merges) treeBytes_ += key.size() + 32;
  for (const Op& op : emulated->Ops) {
    if (op.V)
      treeBytes_ += FlatTable::RecordBytes(op.K.size(), op.V->size());
  }
  return status;
}

void Store::Freeze() {
  if (freezeLocked())
    releaseFreedMemory();
}

void Store::releaseFreedMemory() {
#ifdef __GLIBC__
  // The tree's nodes were many small blocks; without this the process keeps their pages, and
  // a frozen index would hold its entries twice over.
  malloc_trim(0);
#endif
}

bool Store::freezeLocked() {
  NodeRef old;  // released after the lock, so readers are not held up by the frees
  std::scoped_lock lock(m_);
  if (!root_)
    return false;
  const size_t treeBytes = std::exchange(treeBytes_, 0);
  if (base_ == nullptr) {
    base_ = FlatTable::FromTree(std::move(root_), treeBytes);
  } else {
    // Merge the table with the tree over it: a tree item wins over the entry of its key, a
    // tombstone drops it.
    FlatTable::Builder b;
    // Room for the table and everything the tree may add, so the new table is made at its size
    // once (no doubling, no copy to shrink it) beside the old.
    b.Reserve(base_->size(), base_->memoryBytes() + treeBytes);
    FlatCursor f(base_.get(), 0, base_->size());
    f.moveTo(0);
    TreeCursor tc;
    tc.Seek(root_.get(), std::string_view());
    for (;;) {
      const Node* n = tc.Top();
      if (n == nullptr && !f.valid())
        break;
      const int c = n == nullptr ? 1 : (!f.valid() ? -1 : itemCompare(n->key(), f.key()));
      if (c > 0) {
        b.Add(f.key(), f.value());
        f.next();
        continue;
      }
      if (!n->tombstone())
        b.Add(n->key(), n->value());
      if (c == 0)
        f.next();
      tc.Next();
    }
    base_ = b.Finish();
  }
  if (base_->size() == 0)
    base_ = nullptr;
  old = std::move(root_);
  return true;
}

StoreStats Store::Stats() {
  std::scoped_lock lock(m_);
  StoreStats s;
  if (base_ != nullptr) {
    s.frozenEntries = base_->size();
    s.frozenBytes = base_->memoryBytes();
  }
  return s;
}

// Reader

Result<void> Reader::Close() {
  snap_ = Snapshot();
  return {};
}

std::optional<std::string_view> Reader::GetView(std::string_view key) const {
  return lookup(snap_.base.get(), snap_.tree.get(), key);
}

Result<std::optional<std::string>> Reader::Get(std::string_view key) const {
  std::optional<std::string_view> v = GetView(key);
  if (!v)
    return std::optional<std::string>();
  return std::optional<std::string>(std::in_place, *v);
}

Result<std::vector<std::optional<std::string>>> Reader::MultiGet(
    const std::vector<std::string>& keys) const {
  std::vector<std::optional<std::string>> values;
  values.reserve(keys.size());
  for (const std::string& key : keys) {
    std::optional<std::string_view> v = GetView(key);
    if (v)
      values.emplace_back(std::in_place, *v);
    else
      values.emplace_back();
  }
  return values;
}

std::unique_ptr<KVIterator> Reader::PrefixIterator(std::string_view prefix) const {
  return std::make_unique<Iterator>(snap_, prefix, std::nullopt, std::nullopt);
}

std::unique_ptr<KVIterator> Reader::RangeIterator(std::optional<std::string_view> start,
                                                  std::optional<std::string_view> end) const {
  return std::make_unique<Iterator>(snap_, std::nullopt, start, end);
}

// Iterator

Iterator::Iterator(Snapshot snap, std::optional<std::string_view> prefix,
                   std::optional<std::string_view> start, std::optional<std::string_view> end)
    : snap_(std::move(snap)),
      prefix_(prefix.value_or(std::string_view())),
      start_(start.value_or(std::string_view())),
      end_(end.value_or(std::string_view())),
      hasPrefix_(prefix.has_value()),
      hasStart_(start.has_value()),
      hasEnd_(end.has_value()) {
  const FlatTable* base = snap_.base.get();
  const bool hasTree = static_cast<bool>(snap_.tree);
  // The empty key when there is neither prefix nor start: every key is not less than it.
  const std::string_view first = hasPrefix_ ? std::string_view(prefix_) : std::string_view(start_);
  if (base != nullptr) {
    const size_t n = base->size();
    const size_t lo = base->LowerBound(first, 0, n);
    size_t hi = n;
    if (hasPrefix_)
      hi = base->PrefixEnd(prefix_, lo, n);
    else if (hasEnd_)
      hi = base->LowerBound(end_, lo, n);
    flat_ = FlatCursor(base, lo, hi);
    mode_ = hasTree ? Mode::kMerged : Mode::kFlat;
  } else if (hasTree) {
    mode_ = Mode::kTree;
  }
  if (hasTree)
    tree_.Reserve(kStackReserve);
  restart(first);
}

Result<void> Iterator::Close() {
  snap_ = Snapshot();
  mode_ = Mode::kEmpty;
  tree_.Clear();
  exhaust();
  return {};
}

bool Iterator::Current(std::string_view& key, std::string_view& value) const {
  if (!valid_)
    return false;
  key = key_;
  value = value_;
  return true;
}

void Iterator::exhaust() {
  tree_.Clear();
  flat_.invalidate();
  valid_ = false;
  onFlat_ = onTree_ = false;
  key_ = value_ = std::string_view();
}

void Iterator::restart(std::string_view target) {
  switch (mode_) {
    case Mode::kEmpty:
      exhaust();
      return;
    case Mode::kFlat:
      flat_.seek(target);
      break;
    case Mode::kTree:
      tree_.Seek(snap_.tree.get(), target);
      break;
    case Mode::kMerged:
      flat_.seek(target);
      tree_.Seek(snap_.tree.get(), target);
      break;
  }
  settle();
}

const Node* Iterator::treeTop() {
  const Node* n = tree_.Top();
  if (n == nullptr)
    return nullptr;
  const std::string_view key = n->key();
  if ((hasPrefix_ && !key.starts_with(prefix_)) || (hasEnd_ && itemCompare(key, end_) >= 0)) {
    tree_.Clear();
    return nullptr;
  }
  return n;
}

void Iterator::settle() {
  if (mode_ == Mode::kFlat) {
    valid_ = onFlat_ = flat_.valid();
    key_ = valid_ ? flat_.key() : std::string_view();
    value_ = valid_ ? flat_.value() : std::string_view();
    return;
  }
  for (;;) {
    const Node* n = treeTop();
    const bool f = flat_.valid();
    if (n == nullptr && !f) {
      exhaust();
      return;
    }
    const int c = n == nullptr ? 1 : (!f ? -1 : itemCompare(n->key(), flat_.key()));
    if (c > 0) {
      key_ = flat_.key();
      value_ = flat_.value();
      onFlat_ = true;
      onTree_ = false;
      valid_ = true;
      return;
    }
    if (n->tombstone()) {
      tree_.Next();
      if (c == 0)
        flat_.next();
      continue;
    }
    key_ = n->key();
    value_ = n->value();
    onTree_ = true;
    onFlat_ = c == 0;
    valid_ = true;
    return;
  }
}

void Iterator::Next() {
  if (!valid_)
    return;
  if (onFlat_)
    flat_.next();
  if (onTree_)
    tree_.Next();
  settle();
}

size_t Iterator::NextEntries(std::span<std::pair<std::string_view, std::string_view>> out) {
  if (mode_ != Mode::kFlat)
    return KVIterator::NextEntries(out);
  if (!valid_)
    return 0;
  const size_t n = flat_.read(out.data(), out.size());
  settle();
  return n;
}

void Iterator::Seek(std::string_view key) {
  std::string_view target = key;
  if (hasStart_ && itemCompare(target, start_) < 0)
    target = start_;
  if (hasPrefix_ && !target.starts_with(prefix_)) {
    if (itemCompare(target, prefix_) < 0) {
      target = prefix_;
    } else {
      // The target lies past every key with the prefix (for an all-0xff prefix there is not
      // even a key bounding them): no entry within the bounds is left.
      exhaust();
      return;
    }
  }
  restart(target);
}

// Writer

Result<void> Writer::Close() {
  store_ = nullptr;
  return {};
}

Status Writer::ExecuteBatch(KVBatch& batch) {
  if (store_ == nullptr)
    return Status::Error("writer is closed");
  return store_->ExecuteBatch(batch);
}

std::unique_ptr<KVBatch> Writer::NewBatch() { return std::make_unique<EmulatedBatch>(mo_); }

Result<KVBatchEx> Writer::NewBatchEx(const KVBatchOptions& options) {
  KVBatchEx out;
  out.Buffer.assign(options.TotalBytes > 0 ? static_cast<size_t>(options.TotalBytes) : 0, '\0');
  out.Batch = NewBatch();
  return out;
}

}  // namespace trovel::index::store::gtreap
