/*
 * Fills a table with sqrt(i) at index i on the first SqrtCache call, once even if threads race,
 * and returns that same array afterwards.
 */
#include "trovel/search/scorer/sqrt_cache.h"

#include <cmath>

namespace trovel::search::scorer {

namespace {

std::array<double, kMaxSqrtCache> makeSqrtCache() {
  std::array<double, kMaxSqrtCache> table{};
  for (size_t i = 0; i < kMaxSqrtCache; ++i) table[i] = std::sqrt(static_cast<double>(i));
  return table;
}

}  // namespace

const std::array<double, kMaxSqrtCache>& SqrtCache() {
  static const std::array<double, kMaxSqrtCache> kTable = makeSqrtCache();
  return kTable;
}

}  // namespace trovel::search::scorer
