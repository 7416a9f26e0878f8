#include "app/updater/html.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <utility>

#include "trovel/base/utf8.h"

namespace app::updater {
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
    got = {e.ChildAttr("img", "alt"), e.ChildAttr("img", "data-original"), e.ChildAttr("a", "href"),
           e.ChildAttr("div", "alt"), e.Attr("alt")};
  });
  // The first a has no href: the value is empty, not the second a's.
  EXPECT_EQ(got, (std::vector<std::string>{"deep", "1", "", "", "self"}));
}

TEST(HTMLElement, AttrIsWellFormedUTF8WhateverItsReferences) {
  struct Case {
    std::string value;  // as the page writes it
    std::string want;
  };
  const Case cases[] = {
      {"caf&#233;", "caf\xC3\xA9"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"a&#0;b",
       "a\xEF\xBF\xBD"
       "b"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"bad \xDA\x3D bytes", "bad \xEF\xBF\xBD= bytes"},
  };
  for (const Case& c : cases) {
    HTMLDocument doc("<div class=thumb><a href=\"" + c.value + "\"></a></div>");
    std::string got;
    doc.ForEach(*Selector::Parse("div.thumb"),
                [&](const HTMLElement& e) { got = e.ChildAttr("a", "href"); });
    EXPECT_EQ(got, c.want) << c.value;
  }
  // A numeric reference too long for the parser's arithmetic: whatever it decodes to comes out
  // as well-formed UTF-8.
  HTMLDocument doc(
      "<div class=thumb><a "
      "href=\"x&#1161111111111111111111111111111111111111111111111=\"></a></div>");
  doc.ForEach(*Selector::Parse("div.thumb"), [](const HTMLElement& e) {
    const std::string href = e.ChildAttr("a", "href");
    EXPECT_EQ(trovel::utf8::Repaired(href), href);
  });
}

// The deepest element nesting of the parse (html = 1).
size_t treeDepth(const HTMLDocument& doc) {
  size_t deepest = 0;
  doc.ForEach(*Selector::Parse("html"), [&](const HTMLElement& root) {
    std::vector<std::pair<const GumboNode*, size_t>> stack{{root.Node(), 1}};
    while (!stack.empty()) {
      auto [n, d] = stack.back();
      stack.pop_back();
      deepest = std::max(deepest, d);
      const GumboVector& children = n->v.element.children;
      for (unsigned i = 0; i < children.length; ++i) {
        const auto* c = static_cast<const GumboNode*>(children.data[i]);
        if (c->type == GUMBO_NODE_ELEMENT || c->type == GUMBO_NODE_TEMPLATE)
          stack.push_back({c, d + 1});
      }
    }
  });
  return deepest;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

TEST(LimitHTMLNesting, LeavesOrdinaryPagesAlone) {
  const std::vector<std::string> pages = {
      "<!DOCTYPE html><html><head><title>a <div> title</title><script>var s = '<div><div>';"
      "</script><style>p > a {}</style></head><body><div class=thumb><a href=/q/1>"
      "<img alt='x > y' data-original=/t.jpg></a></div></body></html>",
      // Unclosed cells, rows, items, paragraphs and options, repeated far past the limit.
      "<table>" + repeat("<tr><td>a<td><b>b</b><td><font color=red>c", 400) + "</table>",
      "<ul>" + repeat("<li>item <a href=#>link</a>", 400) + "</ul>",
      repeat("<p>para <i>it</i><div>block</div>", 400),
      "<select>" + repeat("<option>o", 400) + "</select>",
      repeat("<dl><dt>t<dd>d</dl><h2>h<h3>h", 300),
      repeat("<svg><path d='M0 0'/><g/><circle r=1></circle></svg>", 400),
      repeat("<!-- <div> --><!--><div></div><![CDATA[ <div> ]]>", 400),
      repeat("<div>", kMaxHTMLDepth) + "<img alt=x>" + repeat("</div>", kMaxHTMLDepth),
      repeat("<span><b>", kMaxHTMLDepth / 2),
  };
  for (const std::string& page : pages)
    EXPECT_EQ(LimitHTMLNesting(page), page) << page.substr(0, 80);
  EXPECT_NE(LimitHTMLNesting(repeat("<div>", kMaxHTMLDepth + 1)),
            repeat("<div>", kMaxHTMLDepth + 1));
}

// Blocks nested N deep, then an image, then ordinary blocks: the blocks beyond the limit are
// left out, their image stays in the deepest block kept, and the page after them is read as
// before. The cost of this page grew with N^2 (a minute at N = 40,000).
TEST(LimitHTMLNesting, NestedBlocksAtSeveralSizes) {
  for (size_t n : {size_t{10}, kMaxHTMLDepth, kMaxHTMLDepth + 1, size_t{1000}, size_t{40000},
                   size_t{200000}}) {
    const std::string page = repeat("<div class=thumb>", n) + "<img alt=x>" + repeat("</div>", n) +
                             "<div class=thumb><img alt=tail></div>";
    std::vector<std::string> want(std::min(n, kMaxHTMLDepth), "x");
    want.push_back("tail");
    EXPECT_EQ(altsOf(page, "div.thumb"), want) << n;
    EXPECT_LE(treeDepth(HTMLDocument(page)), kMaxHTMLDepth + 3) << n;  // + html, body, img
  }
}

// Ways of nesting that the parser builds without one start tag per level in a row: end tags
// it ignores, implied ends it does not apply, formatting elements it opens again, foreign
// content. Each, repeated, stays within the limit (plus the formatting elements re-opened).
TEST(LimitHTMLNesting, BoundsTheTreeTheParserBuilds) {
  const char* units[] = {
      "<div class=thumb>",
      "<div><table></div></table>",
      "<p><button></p>",
      "<b><div></b>",
      "<div><b></div>x",
      "<div><b id=$></div>x",
      "<svg><foreignObject><x/>",
      "<svg><style><div>",
      "<svg><g><![CDATA[></g>]]>",
      "<li><ul>",
      "<dd><section>",
      "<a><div>",
      "<div><iframe></div></iframe>",
      "<table><td><div>",
      "<select><div>",
      "<span a\"b>",
      "<div/>",
      "<x><table><caption>",
      "<font color=$>",
      "<div><!-->",
  };
  for (const char* unit : units) {
    std::string page;
    for (int i = 0; i < 5000; ++i) {
      std::string u = unit;
      if (auto at = u.find('$'); at != std::string::npos)
        u.replace(at, 1, std::to_string(i));
      page += u;
    }
    page += "<div class=thumb><img alt=x></div>";
    HTMLDocument doc(page);
    EXPECT_LE(treeDepth(doc), kMaxHTMLDepth + 40) << unit;
  }
}

TEST(TrimSpace, RemovesASCIIAndUnicodeSpaces) {
  EXPECT_EQ(TrimSpace(" \t\nhello \r\n"), "hello");
  EXPECT_EQ(TrimSpace("\xC2\xA0\xE3\x80\x80x y\xE2\x80\x82"), "x y");
  EXPECT_EQ(TrimSpace("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace app::updater
