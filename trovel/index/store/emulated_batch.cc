/*
 * Copies each change into memory the batch owns; sets and deletes share one list, while merges go
 * to a per-key map that keeps no order between different keys.
 */
#include "trovel/index/store/emulated_batch.h"

#include <utility>

namespace trovel::index::store {

void EmulatedMerge::Merge(std::string key, std::string operand) {
  // The key may be moved from here, so the code below reads it through it->first.
  auto [it, inserted] = Merges.try_emplace(std::move(key));
  std::vector<std::string>& operands = it->second;
  if (!inserted && !operands.empty() && mo_ != nullptr) {
    std::optional<std::string> combined = mo_->PartialMerge(it->first, operands.back(), operand);
    if (combined) {
      operands.back() = std::move(*combined);
      return;
    }
  }
  operands.push_back(std::move(operand));
}

EmulatedBatch::EmulatedBatch(const MergeOperator* mo) : Merger(mo) { Ops.reserve(kInitialOps); }

void EmulatedBatch::Set(std::string_view key, std::string_view value) {
  Ops.push_back(Op{std::string(key), std::string(value)});
}

void EmulatedBatch::Delete(std::string_view key) {
  Ops.push_back(Op{std::string(key), std::nullopt});
}

void EmulatedBatch::Merge(std::string_view key, std::string_view operand) {
  Merger.Merge(std::string(key), std::string(operand));
}

void EmulatedBatch::Reset() {
  // Clearing keeps the vector's capacity, so refilling a reused batch need not reallocate.
  Ops.clear();
  Merger.Merges.clear();
}

}  // namespace trovel::index::store
