/*
 * Turns the difference between a document's old and new rows into one store batch. mergeOldAndNew
 * sorts the rows into adds, updates and deletes; batchOps then plans, lays out and applies a list
 * of such operations. The plan comes first because the store needs the sizes to provide the
 * buffer, and the laid-out operations are views into that buffer, which must stay alive and
 * unresized until they are in the batch. The add or update distinction matters only for dictionary
 * counts, since both are written as sets.
 */
#include "trovel/index/upsidedown/batch.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "trovel/base/coding.h"
#include "trovel/index/upsidedown/row_buffer.h"

namespace trovel::index::upsidedown {

namespace {

using StringSet =
    std::unordered_set<std::string, analysis::detail::StringHash, analysis::detail::StringEq>;

// Stores the two's complement bits, so -1 becomes eight 0xff bytes.
void writeDelta(char* p, int64_t delta) { PutFixed64(p, static_cast<uint64_t>(delta)); }

}  // namespace

// `adds` and `updates` borrow from `rows`, which must outlive them; `deletes` owns its rows, as
// they are built here from old keys.
void mergeOldAndNew(const BackIndexRow* backIndexRow,
                    const std::vector<std::unique_ptr<IndexRow>>& rows,
                    std::vector<const UpsideDownCouchRow*>& adds,
                    std::vector<const UpsideDownCouchRow*>& updates,
                    std::vector<std::unique_ptr<UpsideDownCouchRow>>& deletes) {
  // Every row of an AnalysisResult made by UpsideDownCouch::Analyze is one of ours.
  const auto ours = [](const std::unique_ptr<IndexRow>& r) {
    return static_cast<const UpsideDownCouchRow*>(r.get());
  };
  // No earlier version exists, so there is nothing to compare or delete.
  if (backIndexRow == nullptr) {
    adds.reserve(rows.size());
    for (const auto& r : rows) adds.push_back(ours(r));
    return;
  }
  StringSet oldTerms;
  StringSet oldStored;
  {
    std::vector<std::string> keys = backIndexRow->AllTermKeys();
    oldTerms.reserve(keys.size());
    for (std::string& k : keys) oldTerms.insert(std::move(k));
    keys = backIndexRow->AllStoredKeys();
    for (std::string& k : keys) oldStored.insert(std::move(k));
  }
  RowBuffer keyBuf(kRowBufferSize);
  for (const auto& r : rows) {
    const UpsideDownCouchRow* row = ours(r);
    const RowKind kind = row->Kind();
    // Only term frequency and stored rows are looked up among the old keys. The other kinds are
    // simply overwritten, and being updates changes no count for them.
    if (kind != RowKind::kTermFrequency && kind != RowKind::kStored) {
      updates.push_back(row);
      continue;
    }
    StringSet& old = kind == RowKind::kTermFrequency ? oldTerms : oldStored;
    char* buf = keyBuf.reserve(row->KeySize());
    auto n = row->KeyTo(std::span<char>(buf, row->KeySize()));
    // A key that cannot be encoded is treated as not found, so its row goes to `adds`.
    auto it = n ? old.find(std::string_view(buf, *n)) : old.end();
    if (it != old.end()) {
      updates.push_back(row);
      // What remains in the sets after the loop is what the new version no longer has. Without the
      // erase, a row just updated would also be deleted.
      old.erase(it);
    } else {
      adds.push_back(row);
    }
  }
  // A row rebuilt from its key alone is enough, because a delete never asks for the value.
  for (const std::string& k : oldTerms) {
    auto t = NewTermFrequencyRowK(k);
    if (t)
      deletes.push_back(std::make_unique<TermFrequencyRow>(std::move(*t)));
  }
  for (const std::string& k : oldStored) {
    auto s = NewStoredRowK(k);
    if (s)
      deletes.push_back(std::make_unique<StoredRow>(std::move(*s)));
  }
}

// Sums the count changes per dictionary key, so a term added by three operations and deleted by
// one needs a single merge of +2. A sum of 0 keeps its entry and is still merged.
BatchPlan planBatch(std::span<const BatchOp> ops) {
  BatchPlan plan;
  char dictKey[kRowBufferSize];
  std::string bigKey;
  const auto addDelta = [&](const UpsideDownCouchRow* row, int64_t delta) {
    // Valid only for term frequency rows; both calls below are guarded by `tf`.
    const auto* tfr = static_cast<const TermFrequencyRow*>(row);
    const size_t need = tfr->DictionaryRowKeySize();
    char* buf = dictKey;
    // Usual keys fit the stack buffer; a longer one uses `bigKey`. The key is copied to a string
    // only when it is new to the map.
    if (need > sizeof(dictKey)) {
      bigKey.resize(need);
      buf = bigKey.data();
    }
    const std::string_view key(buf, tfr->DictionaryRowKeyTo(buf));
    auto it = plan.deltas.find(key);
    if (it == plan.deltas.end())
      plan.deltas.emplace(std::string(key), delta);
    else
      it->second += delta;
  };
  int64_t opBytes = 0;
  int64_t numSets = 0;
  for (const BatchOp& op : ops) {
    const bool tf = op.row->Kind() == RowKind::kTermFrequency;
    opBytes += static_cast<int64_t>(op.row->KeySize());
    if (op.type == BatchOp::Type::kDelete) {
      if (tf)
        addDelta(op.row, -1);
      continue;
    }
    // An updated term was already counted when it was first added, so it adds no delta.
    if (tf && op.type == BatchOp::Type::kAdd)
      addDelta(op.row, 1);
    opBytes += static_cast<int64_t>(op.row->ValueSize());
    ++numSets;
  }
  int64_t mergeKeyBytes = 0;
  for (const auto& [k, d] : plan.deltas) mergeKeyBytes += static_cast<int64_t>(k.size());
  const int64_t numMerges = static_cast<int64_t>(plan.deltas.size());
  // Each merge is counted as two times its key plus 10 bytes, while layOutBatch fills that once: a
  // 7-byte key counts 34 and uses 17.
  plan.options.TotalBytes = opBytes + 2 * (mergeKeyBytes + 10 * numMerges);
  plan.options.NumSets = numSets;
  plan.options.NumDeletes = static_cast<int64_t>(ops.size()) - numSets;
  plan.options.NumMerges = numMerges;
  return plan;
}

// Packs keys and values one after another in `buf`, with `pos` as the first free byte. On error
// `laid` holds only part of the operations.
Status layOutBatch(std::span<const BatchOp> ops, const BatchPlan& plan, std::string& buf,
                   bool sortByKey, std::vector<LaidOp>& laid) {
  laid.clear();
  laid.reserve(ops.size() + plan.deltas.size());
  size_t pos = 0;
  const auto room = [&]() { return std::span<char>(buf.data() + pos, buf.size() - pos); };
  for (const BatchOp& op : ops) {
    TROVEL_ASSIGN_OR_RETURN(size_t kn, op.row->KeyTo(room()));
    LaidOp& l = laid.emplace_back();
    l.key = std::string_view(buf.data() + pos, kn);
    pos += kn;
    if (op.type == BatchOp::Type::kDelete) {
      l.type = LaidOp::Type::kDelete;
      continue;
    }
    TROVEL_ASSIGN_OR_RETURN(size_t vn, op.row->ValueTo(room()));
    l.value = std::string_view(buf.data() + pos, vn);
    pos += vn;
  }
  // Runs before the merges are appended, so those stay at the end in map order. Their place does
  // not matter, as the store applies merges before sets and deletes.
  if (sortByKey) {
    // Ops of one key keep their order, so the batch ends the same.
    std::stable_sort(laid.begin(), laid.end(),
                     [](const LaidOp& a, const LaidOp& b) { return a.key < b.key; });
  }
  for (const auto& [k, delta] : plan.deltas) {
    // Rows get the remaining span to write into, but merges are copied by raw pointer and need
    // their own check.
    if (buf.size() - pos < k.size() + 10)
      return Status::Error("batch buffer too small for dictionary merges");
    char* p = buf.data() + pos;
    std::memcpy(p, k.data(), k.size());
    LaidOp& l = laid.emplace_back();
    l.type = LaidOp::Type::kMerge;
    l.key = std::string_view(p, k.size());
    p += k.size();
    writeDelta(p, delta);
    // The operand is 10 bytes: eight for the delta, then two zero bytes.
    p[8] = p[9] = 0;
    l.value = std::string_view(p, 10);
    pos += k.size() + 10;
  }
  return Status();
}

// The batch copies what it is given, so the layout buffer is no longer needed once this returns.
Status applyLaidBatch(store::KVWriter& writer, store::KVBatch& batch,
                      std::span<const LaidOp> laid) {
  for (const LaidOp& l : laid) {
    switch (l.type) {
      case LaidOp::Type::kSet:
        batch.Set(l.key, l.value);
        break;
      case LaidOp::Type::kDelete:
        batch.Delete(l.key);
        break;
      case LaidOp::Type::kMerge:
        batch.Merge(l.key, l.value);
        break;
    }
  }
  return writer.ExecuteBatch(batch);
}

Status batchOps(store::KVWriter& writer, std::span<const BatchOp> ops, bool sortByKey) {
  const BatchPlan plan = planBatch(ops);
  TROVEL_ASSIGN_OR_RETURN(store::KVBatchEx ex, writer.NewBatchEx(plan.options));
  std::vector<LaidOp> laid;
  // The status is kept, not returned at once, so that the batch is closed on failure too. An error
  // from laying out or applying takes precedence over one from Close.
  Status st = layOutBatch(ops, plan, ex.Buffer, sortByKey, laid);
  if (st.ok())
    st = applyLaidBatch(writer, *ex.Batch, laid);
  Result<void> c = ex.Batch->Close();
  return st.ok() ? c.status() : st;
}

Status batchRows(store::KVWriter& writer, const std::vector<const UpsideDownCouchRow*>& adds,
                 const std::vector<const UpsideDownCouchRow*>& updates,
                 const std::vector<const UpsideDownCouchRow*>& deletes) {
  std::vector<BatchOp> ops;
  ops.reserve(adds.size() + updates.size() + deletes.size());
  // With sorting off this order reaches the store, so a delete wins over a set of the same key.
  for (const UpsideDownCouchRow* r : adds) ops.push_back({r, BatchOp::Type::kAdd});
  for (const UpsideDownCouchRow* r : updates) ops.push_back({r, BatchOp::Type::kUpdate});
  for (const UpsideDownCouchRow* r : deletes) ops.push_back({r, BatchOp::Type::kDelete});
  return batchOps(writer, ops, false);
}

}  // namespace trovel::index::upsidedown
