/*
 * Stores a point in time as a prefix-coded 64-bit count of nanoseconds since 1970 and indexes it
 * through the shared shifted-token analysis. Creation goes from an Instant through unixNano, which
 * refuses what the count cannot hold, to the encoder; DateTime reverses that path. Bytes taken
 * from storage are not checked on construction, so a malformed value shows up as an error from
 * DateTime. InstantString supplies the readable form, also used when an instant is refused.
 */
#include "trovel/document/datetime_field.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "trovel/document/prefix_coded.h"
#include "trovel/document/shifted_tokens.h"

namespace trovel::document {

namespace {

// Proleptic Gregorian date of a day count since 1970-01-01 (the era-based algorithm: 400-year
// eras of 146097 days, years starting in March so the leap day ends the year).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves day zero from 1970-01-01 to 0000-03-01, the start of an era.
  z += 719468;
  // Division truncates towards zero, so negative counts are shifted to round down: z = -1 gives
  // era -1 and doe 146096, the last day of that era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. For 1970-01-01, z is 719468, era 4 and doe
  // 135080, so yoe is 134991 / 365 = 369 and y is 1969; then doy is 306, mp 10 and d 1, which is
  // January, and the year steps to 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2)
    ++y;
}

// Nanoseconds since 1970 when they fit a signed 64-bit count. Seconds and nanoseconds are
// combined as (s + 1) * 1e9 - (1e9 - n) for negative seconds, so the lowest representable
// instant (whose second alone would overflow) still converts.
std::optional<int64_t> unixNano(analysis::Instant t) {
  // Nanos outside one second is refused rather than carried into the seconds.
  if (t.Nanos < 0 || t.Nanos >= 1000000000)
    return std::nullopt;
  int64_t sec = t.Seconds;
  int64_t nanos = t.Nanos;
  // The lowest instant has sec -9223372037 and nanos 145224192. It becomes -9223372036 and
  // -854775808, whose product and sum both fit.
  if (sec < 0 && nanos > 0) {
    ++sec;
    nanos -= 1000000000;
  }
  int64_t v = 0;
  if (__builtin_mul_overflow(sec, int64_t{1000000000}, &v) || __builtin_add_overflow(v, nanos, &v))
    return std::nullopt;
  return v;
}

}  // namespace

std::string InstantString(analysis::Instant instant) {
  int64_t days = instant.Seconds / 86400;
  int64_t secs = instant.Seconds % 86400;
  // A time before 1970 leaves a negative remainder: -1 second gives day 0 and -1, corrected to day
  // -1 and 86399, that is 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  std::string rv = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, secs / 3600,
                               secs / 60 % 60, secs % 60);
  if (instant.Nanos != 0) {
    // Padding to nine digits keeps the leading zeros that give the fraction its scale: 5000000
    // becomes 005000000 and then .005 once trailing zeros go.
    std::string frac = fmt::format("{:09}", instant.Nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    rv += '.';
    rv += frac;
  }
  rv += 'Z';
  return rv;
}

DateTimeField::DateTimeField(std::string name, std::vector<uint64_t> arrayPositions,
                             std::string value, IndexingOptions options)
    : name_(std::move(name)),
      arrayPositions_(std::move(arrayPositions)),
      options_(options),
      value_(std::move(value)) {}

FieldAnalysis DateTimeField::Analyze() {
  return detail::AnalyzeShifted(value_, analysis::TokenType::kDateTime, arrayPositions_,
                                options_.IncludeTermVectors());
}

int64_t DateTimeField::Size() const {
  return static_cast<int64_t>(sizeof(DateTimeField) + name_.size() + value_.size() +
                              8 * arrayPositions_.size());
}

Result<analysis::Instant> DateTimeField::DateTime() const {
  TROVEL_ASSIGN_OR_RETURN(int64_t nanos, PrefixCodedInt64(value_));
  return analysis::Instant::FromUnixNano(nanos);
}

Result<std::unique_ptr<DateTimeField>> NewDateTimeFieldWithIndexingOptions(
    std::string name, std::vector<uint64_t> arrayPositions, analysis::Instant instant,
    IndexingOptions options) {
  std::optional<int64_t> nanos = unixNano(instant);
  if (!nanos)
    return Status::Errorf("cannot represent {} in this type", InstantString(instant));
  std::string value;
  AppendPrefixCodedInt64(*nanos, 0, value);
  return std::make_unique<DateTimeField>(std::move(name), std::move(arrayPositions),
                                         std::move(value), options);
}

Result<std::unique_ptr<DateTimeField>> NewDateTimeField(std::string name,
                                                        std::vector<uint64_t> arrayPositions,
                                                        analysis::Instant instant) {
  return NewDateTimeFieldWithIndexingOptions(std::move(name), std::move(arrayPositions), instant,
                                             DefaultDateTimeIndexingOptions);
}

std::unique_ptr<DateTimeField> NewDateTimeFieldFromBytes(std::string name,
                                                         std::vector<uint64_t> arrayPositions,
                                                         std::string value) {
  return std::make_unique<DateTimeField>(std::move(name), std::move(arrayPositions),
                                         std::move(value), DefaultDateTimeIndexingOptions);
}

}  // namespace trovel::document
