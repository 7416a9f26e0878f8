// The listing page scraper on arbitrary bytes, as the quotes website (or anything answering in
// its place) may send them. The extraction is the updater's: one quote per "div.thumb" block, in
// page order, from the first img's "alt" and "data-original" and the first a's "href".
//
// Properties: parsing and extraction never crash; every extracted field is trimmed and valid
// UTF-8; a page without the word "thumb" and without character references ("&") has no block;
// there are never more blocks than "<div" openings in the bytes; the extracted list goes through
// the quote file's encoding and decoding unchanged (what the update mode writes, the bot reads).
// ChildAttr from the document's index equals a walk of the element's subtree.
// When the first line (up to 32 bytes) is taken as a selector, it parses exactly when it is a
// tag name and/or ".class" parts of [A-Za-z0-9_-], and matching it over the page never crashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/quote/quote.h"
#include "app/updater/html.h"

namespace {

using app::quote::Quote;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "listing property violated: %s\n", what);
    std::abort();
  }
}

bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t n;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xc2 && b <= 0xdf) {
      n = 1;
      cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      n = 2;
      cp = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size())
      return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xc0) != 0x80)
        return false;
      cp = cp << 6 | (c & 0x3f);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

size_t countFolded(std::string_view hay, std::string_view needle) {
  size_t count = 0;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < needle.size() && same; ++k) {
      char c = hay[i + k];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      same = c == needle[k];
    }
    count += same;
  }
  return count;
}

bool selectorShape(std::string_view s) {
  auto nameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  size_t i = 0;
  while (i < s.size() && nameChar(s[i])) ++i;
  const bool tag = i > 0;
  bool classes = false;
  while (i < s.size()) {
    if (s[i] != '.')
      return false;
    const size_t start = ++i;
    while (i < s.size() && nameChar(s[i])) ++i;
    if (i == start)
      return false;
    classes = true;
  }
  return tag || classes;
}

void checkField(const std::string& f) {
  require(app::updater::TrimSpace(f) == f, "extracted field is trimmed");
  require(validUTF8(f), "extracted field is valid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  app::updater::HTMLDocument doc(page);

  auto thumb = app::updater::Selector::Parse("div.thumb");
  require(thumb.ok(), "div.thumb parses");
  std::vector<Quote> quotes;
  doc.ForEach(*thumb, [&quotes](const app::updater::HTMLElement& e) {
    Quote q;
    q.Quote = e.ChildAttr("img", "alt");
    q.ThumbURL = e.ChildAttr("img", "data-original");
    q.Page = e.ChildAttr("a", "href");
    // The document's index answers as a walk of the block's subtree does.
    const app::updater::HTMLElement alone(e.Node());
    require(q.Quote == alone.ChildAttr("img", "alt") &&
                q.ThumbURL == alone.ChildAttr("img", "data-original") &&
                q.Page == alone.ChildAttr("a", "href"),
            "indexed ChildAttr equals the subtree walk");
    quotes.push_back(std::move(q));
  });
  for (const Quote& q : quotes) {
    checkField(q.Quote);
    checkField(q.ThumbURL);
    checkField(q.Page);
  }
  if (countFolded(page, "thumb") == 0 && page.find('&') == std::string_view::npos)
    require(quotes.empty(), "no \"thumb\" in the page, no block");
  require(quotes.size() <= countFolded(page, "<div"), "no more blocks than <div openings");

  auto decoded = app::quote::DecodeQuotes(app::quote::EncodeQuotes(quotes));
  require(decoded.ok() && *decoded == quotes, "the quote file keeps the extracted quotes");

  const size_t nl = page.find('\n');
  if (nl != std::string_view::npos && nl <= 32) {
    const std::string_view text = page.substr(0, nl);
    auto sel = app::updater::Selector::Parse(text);
    require(sel.ok() == selectorShape(text), "a selector parses exactly when well formed");
    if (sel) {
      doc.ForEach(*sel, [&](const app::updater::HTMLElement& e) {
        checkField(e.Attr("class"));
        const std::string id = e.ChildAttr(text, "id");
        checkField(id);
        require(id == app::updater::HTMLElement(e.Node()).ChildAttr(text, "id"),
                "indexed ChildAttr equals the subtree walk");
      });
    }
  }
  return 0;
}
