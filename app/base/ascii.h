// ASCII-only character rules for the protocols the app speaks (HTTP headers, charset labels, HTML
// markup, JSON, bot commands). Only the 26 letters A-Z fold; every other byte, UTF-8 included,
// stays as it is, so none of these depends on the locale. Callable from any thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace app::base {

constexpr char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

// Equal when the bytes are equal after LowerASCII, so lengths must match.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

// HTML's ASCII white space: space, tab, line feed, form feed, carriage return (no vertical tab).
constexpr bool IsHTMLSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// JSON's white space between tokens: space, tab, line feed, carriage return; a form feed there
// makes the text invalid, so it must not be skipped.
constexpr bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace app::base
