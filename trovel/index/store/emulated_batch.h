// The batch and merge bookkeeping of a store without batches of its own: changes are recorded
// here and the store's writer replays them (merges first, then the ops in call order).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/index/store/kvstore.h"

namespace trovel::index::store {

// One recorded set (V holds the value, possibly empty) or delete (V absent).
struct Op {
  std::string K;
  std::optional<std::string> V;
};

// Pending merge operands per key. Operands of one key are combined with PartialMerge as they
// arrive where the operator allows it. One thread at a time.
class EmulatedMerge {
 public:
  // Borrows `mo`, which must outlive this object; null means the store has no merge operator
  // (operands are then only collected).
  explicit EmulatedMerge(const MergeOperator* mo) : mo_(mo) {}

  // Records `operand` for `key`: combined with the key's last pending operand when PartialMerge
  // succeeds, appended otherwise.
  void Merge(std::string key, std::string operand);

  const MergeOperator* Operator() const { return mo_; }

  // Key to its pending operands, oldest first. Never holds an empty list.
  std::unordered_map<std::string, std::vector<std::string>> Merges;

 private:
  const MergeOperator* mo_;
};

// A batch recorded as plain ops and pending merges.
class EmulatedBatch final : public KVBatch {
 public:
  static constexpr size_t kInitialOps = 1000;

  // Borrows `mo` as EmulatedMerge does.
  explicit EmulatedBatch(const MergeOperator* mo);
  ~EmulatedBatch() override = default;

  void Set(std::string_view key, std::string_view value) override;
  void Delete(std::string_view key) override;
  void Merge(std::string_view key, std::string_view operand) override;
  // Empties Ops and drops the pending merges too, so a reused batch never replays stale
  // operands.
  void Reset() override;
  Result<void> Close() override { return {}; }

  // Sets and deletes in call order.
  std::vector<Op> Ops;
  EmulatedMerge Merger;
};

}  // namespace trovel::index::store
