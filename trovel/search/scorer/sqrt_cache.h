// Square roots of the small term frequencies, computed once (trovel::SmallRoots): entry i is
// sqrt(i) for i < kMaxSqrtCache. Read-only after the first use, so searches on any thread share
// it.
#pragma once

#include <array>
#include <cstddef>

#include "trovel/base/small_roots.h"

namespace trovel::search::scorer {

inline constexpr size_t kMaxSqrtCache = kSmallRoots;

inline const std::array<double, kMaxSqrtCache>& SqrtCache() { return SmallRoots(); }

}  // namespace trovel::search::scorer
