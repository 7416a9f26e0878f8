// The prefix coding of signed 64-bit numbers: terms whose byte order is the numbers' order, with
// coarser terms (the number shifted right) for range queries.
//
// Layout at shift s (0 to 63): byte 0 is 0x20 + s; then n = (63 - s) / 7 + 1 bytes of 7 bits each
// (high bit 0), most significant group first, holding the number with its sign bit flipped and
// shifted right by s. Eleven bytes at shift 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trovel/base/status.h"

namespace trovel::document {

inline constexpr unsigned char kShiftStartInt64 = 0x20;

// The coding of `value` at `shift`; "cannot shift %d, must be between 0 and 63" for 64 or more.
Result<std::string> NewPrefixCodedInt64(int64_t value, uint32_t shift);
// Appends the coding to `out`. REQUIRES: shift < 64
void AppendPrefixCodedInt64(int64_t value, uint32_t shift, std::string& out);

// The shift of a coded term; an error when the bytes are no valid coding.
Result<uint32_t> PrefixCodedShift(std::string_view coded);
// The number of a coded term (with its low `shift` bits zero); an error for invalid bytes.
Result<int64_t> PrefixCodedInt64(std::string_view coded);

// A float as a signed 64-bit number of the same order (for every value but NaN), and back.
int64_t Float64ToInt64(double f);
double Int64ToFloat64(int64_t i);

}  // namespace trovel::document
