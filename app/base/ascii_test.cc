#include "app/base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace app::base {
namespace {

// Only A-Z fold: the bytes beside them ('@' before 'A', '[' after 'Z', '`' and '{' beside the
// lower-case letters) and every non-ASCII byte stay, whatever a locale would do with them.
TEST(ASCII, FoldsOnlyTheLettersAToZ) {
  struct Case {
    std::string_view in;
    std::string_view lower;
  };
  const Case kCases[] = {
      {"", ""},
      {"Content-Encoding", "content-encoding"},
      {"AZaz09", "azaz09"},
      {"@[`{", "@[`{"},
      {"\xC4\xD6 \xC3\x84", "\xC4\xD6 \xC3\x84"},  // Latin-1 and UTF-8 capitals stay
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(LowerASCII(c.in), c.lower);
  }
}

TEST(ASCII, EqualFoldComparesWholeStringsIgnoringASCIICase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case kCases[] = {
      {"", "", true},
      {"QuoteBot", "quoteBOT", true},
      {"QuoteBot", "QuoteBo", false},  // a prefix is not equal
      {"", "a", false},
      {"@", "`", false},  // differ by the case bit alone, but are no letters
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // UTF-8 capital and small A with diaeresis
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFoldASCII(c.b, c.a), c.equal);
  }
}

// HTML's set has the form feed, JSON's does not; neither has the vertical tab or a non-ASCII
// space.
TEST(ASCII, WhiteSpaceSetsOfHTMLAndJSON) {
  struct Case {
    char c;
    bool html, json;
  };
  const Case kCases[] = {
      {' ', true, true},    {'\t', true, true},  {'\n', true, true},
      {'\r', true, true},   {'\f', true, false}, {'\v', false, false},
      {'\0', false, false}, {'a', false, false}, {'\xA0', false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(IsHTMLSpace(c.c), c.html);
    EXPECT_EQ(IsJSONSpace(c.c), c.json);
  }
}

}  // namespace
}  // namespace app::base
