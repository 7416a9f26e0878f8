// A date-time parser that tries a list of layouts in order ("flexiblelayouts").
//
// Layout notation. A layout is a string of directives and literal characters; the whole input
// must match it, nothing may lead or trail:
//   %Y  four-digit year, 0000 to 9999
//   %m  two-digit month, 01 to 12
//   %d  two-digit day of the month; the day must exist in that month and year
//   %H  two-digit hour of a 24-hour clock, 00 to 23
//   %M  two-digit minute, 00 to 59
//   %S  two-digit second, 00 to 59; a fraction ("." and 1 to 9 digits) directly after it is
//       accepted too, even when the layout does not write %f
//   %f  an optional fraction of a second: "." and 1 to 9 digits, or nothing
//   %z  a zone: "Z", or "+hh:mm" / "-hh:mm" with hours 00 to 23 and minutes 00 to 59
//   %%  a literal "%"
// Any other character matches itself. Fields a layout leaves out take the values of
// 1970-01-01T00:00:00 in UTC; a layout without %z reads the time as UTC.
// Example: "%Y-%m-%dT%H:%M:%S%f%z" reads 2020-05-01T10:20:30.5+02:00.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/registry/cache.h"

namespace trovel::analysis::datetime::flexible {

// The registered name of this parser type.
inline constexpr std::string_view kName = "flexiblelayouts";

// Immutable once built; shared by many threads.
class DateTimeParser final : public analysis::DateTimeParser {
 public:
  // Compiles the layouts; an unknown directive (such as "%Q") or a "%" at the end of a layout
  // fails with "invalid layout '<layout>': ...".
  static Result<std::shared_ptr<const DateTimeParser>> New(std::vector<std::string> layouts);

  // The instant of the first layout that matches the whole input; ErrInvalidDateTime when none
  // does (also for dates that do not exist, such as 2021-02-30).
  Result<Instant> ParseDateTime(std::string_view input) const override;

  const std::vector<std::string>& Layouts() const { return layouts_; }

  // One compiled directive, or a literal character.
  struct Element {
    enum Kind : char {
      kLiteral,
      kYear,
      kMonth,
      kDay,
      kHour,
      kMinute,
      kSecond,
      kFraction,
      kZone,
    };
    Kind kind = kLiteral;
    char literal = 0;
  };

 private:
  DateTimeParser() = default;

  std::vector<std::string> layouts_;
  std::vector<std::vector<Element>> compiled_;
};

// Constructor of "flexiblelayouts": "layouts" must be a list, else "must specify layouts"; its
// string members, in order, become the layouts (other members are skipped).
Result<std::shared_ptr<const analysis::DateTimeParser>> DateTimeParserConstructor(
    const ConfigMap& config, registry::Cache& cache);

// Registers "flexiblelayouts". Start-up only (see trovel/builtins).
void Register();

}  // namespace trovel::analysis::datetime::flexible
