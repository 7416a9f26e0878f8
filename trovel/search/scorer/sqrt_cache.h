// Square roots of the small term frequencies, computed once: entry i is sqrt(i) for i < 64.
// Read-only after the first use, so searches on any thread share it.
#pragma once

#include <array>
#include <cstddef>

namespace trovel::search::scorer {

inline constexpr size_t kMaxSqrtCache = 64;

const std::array<double, kMaxSqrtCache>& SqrtCache();

}  // namespace trovel::search::scorer
