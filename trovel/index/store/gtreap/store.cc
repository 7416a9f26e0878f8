#include "trovel/index/store/gtreap/store.h"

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

Result<std::unique_ptr<KVReader>> Store::Reader() {
  NodeRef root;
  {
    std::scoped_lock lock(m_);
    root = root_;
  }
  return std::unique_ptr<KVReader>(std::make_unique<gtreap::Reader>(std::move(root)));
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
  Status status;
  for (const auto& [key, operands] : emulated->Merger.Merges) {
    const Node* existing = Treap::Find(t.get(), key);
    std::optional<std::string_view> existingValue;
    if (existing != nullptr)
      existingValue = existing->value();
    std::optional<std::string> merged;
    if (mo_ != nullptr)
      merged = mo_->FullMerge(key, existingValue, operands);
    if (!merged) {
      status = ErrMergeOperatorFailure();
      break;
    }
    t = Treap::Upsert(std::move(t), key, *merged, Treap::RandomPriority());
  }
  if (status.ok()) {
    for (const Op& op : emulated->Ops) {
      if (op.V)
        t = Treap::Upsert(std::move(t), op.K, *op.V, Treap::RandomPriority());
      else
        t = Treap::Delete(std::move(t), op.K);
    }
  }
  root_ = std::move(t);
  return status;
}

void Store::CompactInKeyOrder() {
  std::scoped_lock lock(m_);
  root_ = Treap::CopyInKeyOrder(root_.get());
}

// Reader

Result<void> Reader::Close() {
  root_ = NodeRef();
  return {};
}

std::optional<std::string_view> Reader::GetView(std::string_view key) const {
  const Node* n = Treap::Find(root_.get(), key);
  if (n == nullptr)
    return std::nullopt;
  return n->value();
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
  return std::make_unique<Iterator>(root_, prefix, std::nullopt, std::nullopt);
}

std::unique_ptr<KVIterator> Reader::RangeIterator(std::optional<std::string_view> start,
                                                  std::optional<std::string_view> end) const {
  return std::make_unique<Iterator>(root_, std::nullopt, start, end);
}

// Iterator

Iterator::Iterator(NodeRef root, std::optional<std::string_view> prefix,
                   std::optional<std::string_view> start, std::optional<std::string_view> end)
    : root_(std::move(root)),
      prefix_(prefix.value_or(std::string_view())),
      start_(start.value_or(std::string_view())),
      end_(end.value_or(std::string_view())),
      hasPrefix_(prefix.has_value()),
      hasStart_(start.has_value()),
      hasEnd_(end.has_value()) {
  stack_.reserve(kStackReserve);
  if (hasPrefix_)
    restart(prefix_);
  else
    restart(start_);  // the empty key when there is no start: every key is not less than it
}

Result<void> Iterator::Close() {
  root_ = NodeRef();
  stack_.clear();
  curr_ = nullptr;
  return {};
}

bool Iterator::Current(std::string_view& key, std::string_view& value) const {
  if (curr_ == nullptr)
    return false;
  key = curr_->key();
  value = curr_->value();
  return true;
}

void Iterator::restart(std::string_view target) {
  stack_.clear();
  const Node* n = root_.get();
  while (n != nullptr) {
    if (itemCompare(n->key(), target) >= 0) {
      stack_.push_back(n);
      n = n->left;
    } else {
      n = n->right;
    }
  }
  settle();
}

void Iterator::settle() {
  if (stack_.empty()) {
    curr_ = nullptr;
    return;
  }
  const Node* top = stack_.back();
  const std::string_view key = top->key();
  if ((hasPrefix_ && !key.starts_with(prefix_)) || (hasEnd_ && itemCompare(key, end_) >= 0)) {
    stack_.clear();
    curr_ = nullptr;
    return;
  }
  curr_ = top;
}

void Iterator::Next() {
  if (stack_.empty())
    return;
  const Node* n = stack_.back()->right;
  stack_.pop_back();
  while (n != nullptr) {
    stack_.push_back(n);
    n = n->left;
  }
  settle();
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
      stack_.clear();
      curr_ = nullptr;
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
