// Turning a document's rows into one store batch: the split of new rows against the old
// version's back index row, the plan of a batch (dictionary-count changes, sizes), its layout in
// one buffer and its application.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/base/status.h"
#include "trovel/index/inverted_index.h"
#include "trovel/index/store/kvstore.h"
#include "trovel/index/upsidedown/rows.h"

namespace trovel::index::upsidedown {

// Splits a document's new rows against its old back index row (null for a new document): rows
// whose key the old version also had become updates, new ones adds, and the old keys left over
// become delete rows (owned by `deletes`). The pointers borrow the rows of `rows`.
void mergeOldAndNew(const BackIndexRow* backIndexRow,
                    const std::vector<std::unique_ptr<IndexRow>>& rows,
                    std::vector<const UpsideDownCouchRow*>& adds,
                    std::vector<const UpsideDownCouchRow*>& updates,
                    std::vector<std::unique_ptr<UpsideDownCouchRow>>& deletes);

// One op of a batch: an add or update sets the row's key to its value, a delete removes the key.
struct BatchOp {
  enum class Type : uint8_t { kAdd, kUpdate, kDelete };
  const UpsideDownCouchRow* row = nullptr;
  Type type = Type::kAdd;
};

// What a batch of ops needs: the dictionary-count change per dictionary key (+1 per term
// frequency add, -1 per term frequency delete) and the sizes for NewBatchEx.
struct BatchPlan {
  std::unordered_map<std::string, int64_t, analysis::detail::StringHash, analysis::detail::StringEq>
      deltas;
  store::KVBatchOptions options;
};
BatchPlan planBatch(std::span<const BatchOp> ops);

// One op laid out in a batch buffer, ready for the store.
struct LaidOp {
  enum class Type : uint8_t { kSet, kDelete, kMerge };
  std::string_view key;
  std::string_view value;  // the merge operand for kMerge
  Type type = Type::kSet;
};

// Writes every op's key (and value, for sets) into `buf` (options.TotalBytes bytes of `plan`)
// and lists them in `laid`, followed by one merge per dictionary key (the key and a 10-byte
// operand: the delta as 8 bytes little-endian, then two zero bytes). With `sortByKey` the sets
// and deletes are listed in key order (ops of one key keep their order, so the outcome is the
// same): a store inserting neighbouring keys one after another does less work.
Status layOutBatch(std::span<const BatchOp> ops, const BatchPlan& plan, std::string& buf,
                   bool sortByKey, std::vector<LaidOp>& laid);

// Gives the laid-out ops to `batch` in order and executes it.
Status applyLaidBatch(store::KVWriter& writer, store::KVBatch& batch, std::span<const LaidOp> laid);

// planBatch, NewBatchEx, layOutBatch and applyLaidBatch: one batch of the ops.
Status batchOps(store::KVWriter& writer, std::span<const BatchOp> ops, bool sortByKey);

// Lays the rows out in one buffer sized up front and applies them as one batch: sets for adds
// and updates, deletes, and one dictionary-count merge per term whose count changes.
Status batchRows(store::KVWriter& writer, const std::vector<const UpsideDownCouchRow*>& adds,
                 const std::vector<const UpsideDownCouchRow*>& updates,
                 const std::vector<const UpsideDownCouchRow*>& deletes);

}  // namespace trovel::index::upsidedown
