/*
 * Turns date-time text into an Instant by matching it against layouts compiled in advance. New()
 * has compile() break each layout into a list of elements, and ParseDateTime() hands those lists
 * one by one to parseWith() until one fits. parseWith() moves a single position through the input,
 * checks each field's range as it goes, and converts the fields to seconds since 1970 at the end.
 * Compiled layouts do not change after New(), so parsing keeps its state in local variables.
 */
#include "trovel/analysis/datetime/flexible/flexible.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "trovel/registry/registry.h"

namespace trovel::analysis::datetime::flexible {

namespace {

using Element = DateTimeParser::Element;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `width` digits at in[pos]; false when they are not all there.
bool readDigits(std::string_view in, size_t& pos, int width, int& out) {
  // Needs pos <= in.size(), otherwise the unsigned subtraction would wrap; parseWith keeps to this
  // by advancing only over characters it has checked. On failure neither `pos` nor `out` changes.
  if (in.size() - pos < static_cast<size_t>(width))
    return false;
  int v = 0;
  for (int i = 0; i < width; ++i) {
    char c = in[pos + i];
    if (!isDigit(c))
      return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  out = v;
  return true;
}

// Reads "." and 1 to 9 digits at in[pos] into nanoseconds. Returns false without moving when
// there is no "." followed by a digit; sets `bad` for more than 9 digits.
bool readFraction(std::string_view in, size_t& pos, int& nanos, bool& bad) {
  if (pos + 1 >= in.size() || in[pos] != '.' || !isDigit(in[pos + 1]))
    return false;
  size_t p = pos + 1;
  int v = 0;
  int digits = 0;
  while (p < in.size() && isDigit(in[p])) {
    // Stopping at the tenth digit also keeps `v` at 999999999 or less, which fits an int.
    if (++digits > 9) {
      bad = true;
      return false;
    }
    v = v * 10 + (in[p] - '0');
    ++p;
  }
  // Pads to nine digits: ".5" gives v = 5 with one digit, and eight multiplications make
  // 500000000.
  for (int i = digits; i < 9; ++i) v *= 10;
  nanos = v;
  pos = p;
  return true;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `m` must be 1 to 12, as it indexes the table; parseWith has checked the month by then.
int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (400-year eras of 146097 days, years
// starting in March so the leap day ends the year).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the year before, so a leap day falls at the end of its
  // year.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 becomes y = -1, which gives era -1 and
  // yoe 399 instead of a negative remainder.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. The fraction 153/5 reproduces the 31 and 30 day pattern: for May, (153 * 2
  // + 2) / 5 = 61, the days of March and April.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 shifts day zero from 0000-03-01 to 1970-01-01. That date has era 4 and doe 135080, and
  // 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Matches one compiled layout against the whole input, nullopt on any mismatch. If a layout
// repeats a directive, the later value wins.
std::optional<Instant> parseWith(const std::vector<Element>& layout, std::string_view in) {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
  int offsetSeconds = 0;
  size_t pos = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    const Element& e = layout[i];
    switch (e.kind) {
      case Element::kLiteral:
        if (pos >= in.size() || in[pos] != e.literal)
          return std::nullopt;
        ++pos;
        break;
      case Element::kYear:
        if (!readDigits(in, pos, 4, year))
          return std::nullopt;
        break;
      case Element::kMonth:
        if (!readDigits(in, pos, 2, month) || month < 1 || month > 12)
          return std::nullopt;
        break;
      case Element::kDay:
        if (!readDigits(in, pos, 2, day) || day < 1)
          return std::nullopt;
        break;
      case Element::kHour:
        if (!readDigits(in, pos, 2, hour) || hour > 23)
          return std::nullopt;
        break;
      case Element::kMinute:
        if (!readDigits(in, pos, 2, minute) || minute > 59)
          return std::nullopt;
        break;
      case Element::kSecond: {
        if (!readDigits(in, pos, 2, second) || second > 59)
          return std::nullopt;
        // Leaves the fraction to a %f that follows. Without this test "30.5.25" would match
        // "%S%f", the second fraction replacing the first.
        bool nextIsFraction = i + 1 < layout.size() && layout[i + 1].kind == Element::kFraction;
        bool bad = false;
        if (!nextIsFraction)
          readFraction(in, pos, nanos, bad);
        if (bad)
          return std::nullopt;
        break;
      }
      case Element::kFraction: {
        bool bad = false;
        // The result is ignored on purpose: with no fraction `pos` stays put and the next element
        // continues from there.
        readFraction(in, pos, nanos, bad);
        if (bad)
          return std::nullopt;
        break;
      }
      case Element::kZone: {
        if (pos >= in.size())
          return std::nullopt;
        if (in[pos] == 'Z') {
          ++pos;
          offsetSeconds = 0;
          break;
        }
        char sign = in[pos];
        if (sign != '+' && sign != '-')
          return std::nullopt;
        ++pos;
        int oh = 0, om = 0;
        if (!readDigits(in, pos, 2, oh) || oh > 23)
          return std::nullopt;
        if (pos >= in.size() || in[pos] != ':')
          return std::nullopt;
        ++pos;
        if (!readDigits(in, pos, 2, om) || om > 59)
          return std::nullopt;
        // Seconds east of UTC, so they are subtracted below: 10:20:30+02:00 has an offset of 7200
        // and becomes 08:20:30 UTC.
        offsetSeconds = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
        break;
      }
    }
  }
  if (pos != in.size())
    return std::nullopt;
  // Has to wait until all elements are read, since a layout such as "%d/%m/%Y" gives the day
  // before its month and year.
  if (day > daysInMonth(year, month))
    return std::nullopt;
  int64_t seconds = daysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 +
                    int64_t{minute} * 60 + second - offsetSeconds;
  return Instant{seconds, nanos};
}

// Translates a layout into elements, one per directive or plain character, and stops at the first
// error.
Result<std::vector<Element>> compile(std::string_view layout) {
  std::vector<Element> rv;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%') {
      rv.push_back(Element{Element::kLiteral, layout[i]});
      continue;
    }
    // Steps from the "%" to its directive letter; reaching the end here means the "%" stood last.
    if (++i == layout.size())
      return Status::Errorf("invalid layout '{}': '%' at the end", layout);
    Element e;
    switch (layout[i]) {
      case 'Y':
        e.kind = Element::kYear;
        break;
      case 'm':
        e.kind = Element::kMonth;
        break;
      case 'd':
        e.kind = Element::kDay;
        break;
      case 'H':
        e.kind = Element::kHour;
        break;
      case 'M':
        e.kind = Element::kMinute;
        break;
      case 'S':
        e.kind = Element::kSecond;
        break;
      case 'f':
        e.kind = Element::kFraction;
        break;
      case 'z':
        e.kind = Element::kZone;
        break;
      case '%':
        // `kind` is already kLiteral by default, so just the character has to be set.
        e.literal = '%';
        break;
      default:
        return Status::Errorf("invalid layout '{}': unknown directive '%{}'", layout, layout[i]);
    }
    rv.push_back(e);
  }
  return rv;
}

}  // namespace

Result<std::shared_ptr<const DateTimeParser>> DateTimeParser::New(
    std::vector<std::string> layouts) {
  // Uses plain new because the constructor is private and std::make_shared could not reach it.
  std::shared_ptr<DateTimeParser> rv(new DateTimeParser());
  rv->compiled_.reserve(layouts.size());
  for (const std::string& layout : layouts) {
    TROVEL_ASSIGN_OR_RETURN(auto compiled, compile(layout));
    rv->compiled_.push_back(std::move(compiled));
  }
  // Moved last, as the loop above still reads the strings.
  rv->layouts_ = std::move(layouts);
  return std::shared_ptr<const DateTimeParser>(std::move(rv));
}

// The first match wins, so order decides ambiguous text: with "%d/%m/%Y" ahead of "%m/%d/%Y",
// "01/05/2020" is 1 May.
Result<Instant> DateTimeParser::ParseDateTime(std::string_view input) const {
  for (const auto& layout : compiled_) {
    if (auto instant = parseWith(layout, input))
      return *instant;
  }
  return ErrInvalidDateTime();
}

Result<std::shared_ptr<const analysis::DateTimeParser>> DateTimeParserConstructor(
    const ConfigMap& config, registry::Cache& /*cache*/) {
  // A configuration that is not an object takes the same path as one without "layouts".
  auto it = config.is_object() ? config.find("layouts") : config.end();
  if (it == config.end() || !it->is_array())
    return Status::Error("must specify layouts");
  std::vector<std::string> layouts;
  // An empty list, or one without strings, still builds a parser, which then rejects all input.
  for (const auto& member : *it) {
    if (member.is_string())
      layouts.push_back(member.get<std::string>());
  }
  TROVEL_ASSIGN_OR_RETURN(auto parser, DateTimeParser::New(std::move(layouts)));
  return std::shared_ptr<const analysis::DateTimeParser>(std::move(parser));
}

void Register() { registry::RegisterDateTimeParser(std::string(kName), DateTimeParserConstructor); }

}  // namespace trovel::analysis::datetime::flexible
