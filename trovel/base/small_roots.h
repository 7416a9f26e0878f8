// Square roots of the small term frequencies, as std::sqrt gives them, computed once: a table
// read costs less than the instruction in a loop over postings. Read-only after the first use,
// so any thread may read it.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace trovel {

// Entry f is sqrt(f) for f < kSmallRoots; a frequency byte (0-255) always has one.
inline constexpr size_t kSmallRoots = 256;

inline const std::array<double, kSmallRoots>& SmallRoots() {
  static const std::array<double, kSmallRoots> kRoots = [] {
    std::array<double, kSmallRoots> roots{};
    for (size_t f = 0; f < kSmallRoots; ++f) roots[f] = std::sqrt(static_cast<double>(f));
    return roots;
  }();
  return kRoots;
}

}  // namespace trovel
