/*
 * Empties a batch and renders it as text, one line per pending operation.
 */
#include "trovel/index/batch.h"

#include <fmt/format.h>

namespace trovel::index {

void Batch::Reset() {
  IndexOps = {};
  InternalOps = {};
  persistedCallback_ = nullptr;
}

std::string Batch::String() const {
  std::string out =
      fmt::format("Batch ({} ops, {} internal ops)\n", IndexOps.size(), InternalOps.size());
  // The maps are unordered, so the order of lines within each group is not fixed.
  for (const auto& [id, doc] : IndexOps)
    out += fmt::format("\t{} - '{}'\n", doc ? "INDEX" : "DELETE", id);
  for (const auto& [key, value] : InternalOps)
    out += fmt::format("\t{} INTERNAL - '{}'\n", value ? "SET" : "DELETE", key);
  return out;
}

}  // namespace trovel::index
