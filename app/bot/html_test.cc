/*
 * Parses small HTML strings and compares what selectors match, which attribute values are read and
 * what white space is trimmed.
 */
#include "app/bot/html.h"

#include <gtest/gtest.h>

namespace app::bot {
namespace {

std::vector<std::string> altsOf(const std::string& html, const std::string& selector) {
  HTMLDocument doc(html);
  auto sel = Selector::Parse(selector);
  EXPECT_TRUE(sel.ok()) << selector;
  std::vector<std::string> out;
  doc.ForEach(*sel, [&](const HTMLElement& e) { out.push_back(e.ChildAttr("img", "alt")); });
  return out;
}

TEST(Selector, MatchesTagAndClassTokens) {
  const std::string html =
      "<div class='thumb'><img alt=a></div>"
      "<div class='thumbnail'><img alt=b></div>"
      "<DIV CLASS='x\tthumb\ny'><img alt=c></DIV>"
      "<span class=thumb><img alt=d></span>"
      "<div class='thumb'><div class='thumb'><img alt=e></div></div>"
      "<template><div class=thumb><img alt=f></div></template>";
  // "e" comes twice because the outer and the inner div both match and both find the same img as
  // their first descendant. "b" is missing because thumbnail is a different class token, and "f"
  // shows that the contents of a template are searched too.
  EXPECT_EQ(altsOf(html, "div.thumb"), (std::vector<std::string>{"a", "c", "e", "e", "f"}));
  EXPECT_EQ(altsOf(html, ".thumb"), (std::vector<std::string>{"a", "c", "d", "e", "e", "f"}));
  EXPECT_EQ(altsOf(html, "div.x.y"), (std::vector<std::string>{"c"}));
  for (const char* bad : {"", "div > a", "div.", "a[href]", "#id"})
    EXPECT_FALSE(Selector::Parse(bad).ok()) << bad;
}

TEST(HTMLElement, ChildAttrTakesTheFirstDescendantNotItself) {
  HTMLDocument doc(
      "<div class=thumb alt=self><p><img alt='  deep  ' data-original=1></p>"
      "<img alt=second data-original=2><a>no href</a><a href=' /x '></a></div>");
  std::vector<std::string> got;
  doc.ForEach(*Selector::Parse("div.thumb"), [&](const HTMLElement& e) {
    // The fourth value is empty although the element is itself a div with an alt: only Attr looks
    // at the element.
    got = {e.ChildAttr("img", "alt"), e.ChildAttr("img", "data-original"), e.ChildAttr("a", "href"),
           e.ChildAttr("div", "alt"), e.Attr("alt")};
  });
  // The first a has no href: the value is empty, not the second a's.
  EXPECT_EQ(got, (std::vector<std::string>{"deep", "1", "", "", "self"}));
}

TEST(TrimSpace, RemovesASCIIAndUnicodeSpaces) {
  EXPECT_EQ(TrimSpace(" \t\nhello \r\n"), "hello");
  // U+00A0 and U+3000 lead and U+2002 trails; the space between x and y is inside the text and
  // stays.
  EXPECT_EQ(TrimSpace("\xC2\xA0\xE3\x80\x80x y\xE2\x80\x82"), "x y");
  EXPECT_EQ(TrimSpace("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace app::bot
