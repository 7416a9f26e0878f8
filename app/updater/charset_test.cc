/*
 * Checks each step from a Content-Type value to UTF-8 text on its own: finding the charset
 * parameter, resolving a label to an encoding and decoding bytes, with unknown names and
 * undecodable input included.
 */
#include "app/updater/charset.h"

#include <gtest/gtest.h>

namespace app::updater {
namespace {

TEST(Charset, LabelsResolveAsBrowsersDo) {
  struct Case {
    std::string_view label;
    std::optional<std::string_view> encoding;
  };
  const Case kCases[] = {
      {"latin1", "windows-1252"},   {"ISO-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"}, {" utf8 ", "UTF-8"},
      {"UTF-8", "UTF-8"},           {"gb2312", "GBK"},
      {"koi8-r", "KOI8-R"},         {"x-unknown", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(EncodingForLabel(c.label), c.encoding);
  }
}

TEST(Charset, CharsetParameterOfContentType) {
  EXPECT_EQ(CharsetOf("text/html; charset=ISO-8859-1"), "ISO-8859-1");
  // Covers a parameter name in capitals, quotes to strip and a space before the next semicolon.
  EXPECT_EQ(CharsetOf("text/html;CHARSET=\"utf-8\" ; q=1"), "utf-8");
  EXPECT_EQ(CharsetOf("text/html; foo=bar"), "");
  EXPECT_EQ(CharsetOf("text/html"), "");
}

TEST(Charset, DecodesToUTF8WithReplacementCharacters) {
  EXPECT_EQ(*ToUTF8("caf\xe9 \x80", "windows-1252"), "café €");
  EXPECT_EQ(*ToUTF8("\xcf\xf0\xe8", "windows-1251"), "При");
  // A lone lead byte of Shift_JIS at the end does not decode.
  EXPECT_EQ(*ToUTF8("a\x82", "Shift_JIS"), "a\xEF\xBF\xBD");
  // Three bytes give a single U+FFFD, not one each.
  EXPECT_EQ(*ToUTF8("abc", "replacement"), "\xEF\xBF\xBD");
  EXPECT_FALSE(ToUTF8("x", "no-such").ok());
}

}  // namespace
}  // namespace app::updater
