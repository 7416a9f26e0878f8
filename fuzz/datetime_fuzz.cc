// The date-time parsers on arbitrary text: every quote text is offered to "dateTimeOptional"
// before it is indexed, so it sees whatever the quotes website holds.
//
// "dateTimeOptional" is compared with a model of its five forms written here (date; date "T" or
// " " time; an optional fraction of 1 to 9 digits; a zone "Z" or +hh:mm / -hh:mm after "T" forms
// only; nothing else before or after), with the calendar of <chrono>: it accepts exactly what the
// model accepts, so an accepted date has a month 1 to 12 and a day that exists in it, and it gives
// the model's instant. The accepted instant, written back as RFC 3339 in UTC, parses to itself.
//
// "flexiblelayouts" with a layout taken from the input (first line) on the rest: building or
// parsing never crashes; an instant accepted by a layout that names every field from year to
// second is written back in that layout (in UTC, "Z" for a zone) and parses to itself.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/analysis/datetime/flexible/flexible.h"
#include "trovel/builtins/builtins.h"
#include "trovel/registry/cache.h"

namespace {

using trovel::analysis::Instant;
namespace chr = std::chrono;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "date-time property violated: %s\n", what);
    std::abort();
  }
}

const trovel::analysis::DateTimeParser& optionalParser() {
  static const std::shared_ptr<const trovel::analysis::DateTimeParser> kParser = [] {
    trovel::builtins::RegisterBuiltins();
    static auto cache = trovel::registry::NewCache();
    auto p = cache->DateTimeParserNamed("dateTimeOptional");
    require(p.ok(), "dateTimeOptional is registered");
    return *p;
  }();
  return *kParser;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads `width` ASCII digits at s[pos].
std::optional<int> digits(std::string_view s, size_t pos, size_t width) {
  if (s.size() < pos + width)
    return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    if (!digit(s[pos + i]))
      return std::nullopt;
    v = v * 10 + (s[pos + i] - '0');
  }
  return v;
}

int64_t daysOf(int y, int m, int d) {
  return chr::sys_days(chr::year{y} / chr::month{static_cast<unsigned>(m)} /
                       chr::day{static_cast<unsigned>(d)})
      .time_since_epoch()
      .count();
}

// The model of "dateTimeOptional": the instant of the text, or none.
std::optional<Instant> model(std::string_view s) {
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  if (!y || !mo || !d || s[4] != '-' || s[7] != '-')
    return std::nullopt;
  const chr::year_month_day ymd{chr::year{*y}, chr::month{static_cast<unsigned>(*mo)},
                                chr::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok())
    return std::nullopt;
  Instant rv{daysOf(*y, *mo, *d) * 86400, 0};
  if (s.size() == 10)
    return rv;
  const char sep = s[10];
  if (sep != 'T' && sep != ' ')
    return std::nullopt;
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!h || !mi || !se || s[13] != ':' || s[16] != ':' || *h > 23 || *mi > 59 || *se > 59)
    return std::nullopt;
  rv.Seconds += *h * 3600 + *mi * 60 + *se;
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    size_t n = 0;
    int32_t frac = 0;
    while (pos + 1 + n < s.size() && digit(s[pos + 1 + n])) {
      if (n < 9)
        frac = frac * 10 + (s[pos + 1 + n] - '0');
      ++n;
    }
    if (n == 0 || n > 9)
      return std::nullopt;
    for (size_t i = n; i < 9; ++i) frac *= 10;
    rv.Nanos = frac;
    pos += 1 + n;
  }
  if (pos == s.size())
    return rv;
  if (sep != 'T')
    return std::nullopt;
  if (s.substr(pos) == "Z")
    return rv;
  if (s.size() != pos + 6 || (s[pos] != '+' && s[pos] != '-') || s[pos + 3] != ':')
    return std::nullopt;
  auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
  if (!oh || !om || *oh > 23 || *om > 59)
    return std::nullopt;
  const int offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
  rv.Seconds -= offset;
  return rv;
}

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil civilOf(const Instant& t) {
  int64_t days = t.Seconds / 86400, rem = t.Seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
  return Civil{static_cast<int>(ymd.year()),
               static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())),
               static_cast<int>(rem / 3600),
               static_cast<int>(rem / 60 % 60),
               static_cast<int>(rem % 60)};
}

std::string fixed(int v, int width) {
  std::string s(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0 && v > 0; --i, v /= 10) s[static_cast<size_t>(i)] = '0' + v % 10;
  return s;
}

std::string fraction(int32_t nanos, bool always) {
  if (nanos == 0 && !always)
    return "";
  return "." + fixed(nanos, 9);
}

void checkOptional(std::string_view input) {
  auto got = optionalParser().ParseDateTime(input);
  auto want = model(input);
  if (!got.ok())
    require(got.status().Is(trovel::analysis::ErrInvalidDateTime()),
            "a refusal is ErrInvalidDateTime");
  require(got.ok() == want.has_value(), "dateTimeOptional accepts exactly the five forms");
  if (!got)
    return;
  require(*got == *want, "dateTimeOptional gives the model's instant");
  require(got->Nanos >= 0 && got->Nanos < 1'000'000'000, "nanoseconds in [0, 1e9)");
  const Civil c = civilOf(*got);
  if (c.year < 0 || c.year > 9999)
    return;  // a zone moved it out of four-digit years
  const std::string rfc = fixed(c.year, 4) + "-" + fixed(c.month, 2) + "-" + fixed(c.day, 2) + "T" +
                          fixed(c.hour, 2) + ":" + fixed(c.minute, 2) + ":" + fixed(c.second, 2) +
                          fraction(got->Nanos, false) + "Z";
  auto back = optionalParser().ParseDateTime(rfc);
  require(back.ok() && *back == *got, "the instant written as RFC 3339 parses back");
}

// Writes `t` in UTC by `layout`. The fraction goes where the parser reads one (a %f, or a %S not
// followed by %f): at every such place or only at the last (the parser keeps the last fraction
// read, and a fraction followed by a digit would be read as too long), without digits when it is
// zero or always with nine.
std::optional<std::string> format(std::string_view layout, const Instant& t, bool alwaysFraction,
                                  bool onlyLast) {
  const Civil c = civilOf(t);
  if (c.year < 0 || c.year > 9999)
    return std::nullopt;
  // Directive positions that read a fraction.
  std::vector<size_t> fractionAt;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%')
      continue;
    const char d = layout[++i];
    const bool fracNext = i + 2 < layout.size() && layout[i + 1] == '%' && layout[i + 2] == 'f';
    if (d == 'f' || (d == 'S' && !fracNext))
      fractionAt.push_back(i);
  }
  auto fractionHere = [&](size_t i) {
    const bool write = onlyLast
                           ? !fractionAt.empty() && fractionAt.back() == i
                           : std::find(fractionAt.begin(), fractionAt.end(), i) != fractionAt.end();
    return write ? fraction(t.Nanos, alwaysFraction) : std::string();
  };
  std::string out;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%') {
      out += layout[i];
      continue;
    }
    switch (layout[++i]) {
      case 'Y':
        out += fixed(c.year, 4);
        break;
      case 'm':
        out += fixed(c.month, 2);
        break;
      case 'd':
        out += fixed(c.day, 2);
        break;
      case 'H':
        out += fixed(c.hour, 2);
        break;
      case 'M':
        out += fixed(c.minute, 2);
        break;
      case 'S':
        out += fixed(c.second, 2) + fractionHere(i);
        break;
      case 'f':
        out += fractionHere(i);
        break;
      case 'z':
        out += 'Z';
        break;
      default:
        out += '%';
        break;
    }
  }
  return out;
}

// Whether a compiled layout names year, month, day, hour, minute and second.
bool namesEveryField(std::string_view layout) {
  bool seen[6] = {};
  for (size_t i = 0; i + 1 < layout.size(); ++i) {
    if (layout[i] != '%')
      continue;
    const char d = layout[++i];
    const char* kFields = "YmdHMS";
    if (const char* p = std::strchr(kFields, d); p && d)
      seen[p - kFields] = true;
  }
  for (bool s : seen)
    if (!s)
      return false;
  return true;
}

void checkFlexible(std::string_view input) {
  const size_t nl = input.find('\n');
  if (nl == std::string_view::npos || nl > 64)
    return;
  const std::string layout(input.substr(0, nl));
  const std::string_view text = input.substr(nl + 1);
  auto parser = trovel::analysis::datetime::flexible::DateTimeParser::New({layout});
  if (!parser)
    return;
  auto got = (*parser)->ParseDateTime(text);
  if (!got.ok()) {
    require(got.status().Is(trovel::analysis::ErrInvalidDateTime()),
            "a refusal is ErrInvalidDateTime");
    return;
  }
  require(got->Nanos >= 0 && got->Nanos < 1'000'000'000, "nanoseconds in [0, 1e9)");
  if (!namesEveryField(layout))
    return;
  // A layout may need one of the four ways of writing the fraction (a literal digit after %S
  // rules out an empty zero fraction, a literal "." and digit after it a nine-digit one, a
  // directive after %f a fraction at the %f), never none, and whatever parses must be the same
  // instant.
  bool anyBack = false;
  for (bool always : {false, true}) {
    for (bool onlyLast : {false, true}) {
      auto written = format(layout, *got, always, onlyLast);
      if (!written)
        return;
      auto back = (*parser)->ParseDateTime(*written);
      if (back.ok()) {
        require(*back == *got, "a formatted instant parses back to itself");
        anyBack = true;
      }
    }
  }
  require(anyBack, "an accepted instant written back in its layout parses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> exact(new char[size]);
  if (size)
    std::memcpy(exact.get(), data, size);
  std::string_view input(exact.get(), size);
  checkOptional(input);
  checkFlexible(input);
  return 0;
}
