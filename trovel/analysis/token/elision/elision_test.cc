#include "trovel/analysis/token/elision/elision.h"

#include <gtest/gtest.h>

#include <string>

namespace trovel::analysis::token::elision {
namespace {

TEST(Elision, UnifiesApostrophesAndDropsTheElidedWord) {
  struct Case {
    std::string in, want;
  };
  const Case kCases[] = {
      {"l'infini", "infini"},
      {"l\xe2\x80\x99infini", "infini"},  // ’
      {"l\xe2\x80\x98infini", "infini"},  // ‘
      {"l\xca\xbcinfini", "infini"},      // ʼ
      {"n'auriez", "auriez"},
      {"qu'il", "il"},
      {"jusqu\xe2\x80\x99\xc3\xa0", "\xc3\xa0"},  // jusqu’à
      {"lorsqu'on", "on"},
      {"puisqu'elle", "elle"},
      // Not an elided word of the list, or nothing after it: only the apostrophes change.
      {"aujourd\xe2\x80\x99hui", "aujourd'hui"},
      {"don\xe2\x80\x99t", "don't"},
      {"l'", "l'"},
      {"x'y", "x'y"},
      {"", ""},
      // Only one elided word goes.
      {"l'l'a", "l'a"},
      // A lone lead byte of ’ at the end is left alone.
      {"ab\xe2\x80", "ab\xe2\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string buf = c.in;
    std::span<char> out = UnifyAndDropElision(std::span<char>(buf));
    EXPECT_EQ(std::string(out.data(), out.size()), c.want);
  }
}

}  // namespace
}  // namespace trovel::analysis::token::elision
