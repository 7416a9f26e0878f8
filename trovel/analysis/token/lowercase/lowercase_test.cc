#include "trovel/analysis/token/lowercase/lowercase.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace trovel::analysis::token::lowercase {
namespace {

struct Lowered {
  std::string text;
  bool inPlace;
};

Lowered lower(const std::string& in) {
  std::string buf = in;
  TokenStream owner;
  std::span<char> out = ToLower(std::span<char>(buf), owner);
  return {std::string(out.data(), out.size()), out.data() == buf.data()};
}

TEST(LowerCase, Terms) {
  struct Case {
    std::string in, want;
    bool inPlace;
  };
  const Case kCases[] = {
      {"", "", true},
      {"Don't", "don't", true},
      {"US", "us", true},
      // Capital sigma ending the term lowers to the final sigma (U+03C2), elsewhere to U+03C3.
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", true},
      {"\xce\xa3", "\xcf\x82", true},
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1", true},
      {"\xce\xa3\xce\xa3", "\xcf\x83\xcf\x82", true},
      // U+0130 is two bytes and lowers to the one-byte i: the rest shifts left.
      {"\xc4\xb0stanbul", "istanbul", true},
      {"\xc4\xb0\xc4\xb0X", "iix", true},
      // U+023A (2 bytes) lowers to U+2C65 (3 bytes): a fresh buffer, rest still lowered, the
      // final-sigma rule not applied there.
      {"AB\xc8\xba"
       "CDΣ",
       "ab\xe2\xb1\xa5"
       "cd\xcf\x83",
       false},
      // Ill-formed bytes are kept while in place...
      {"A\xff"
       "B\xc3",
       "a\xff"
       "b\xc3",
       true},
      // ...and become U+FFFD once the term has moved.
      {"\xc8\xba\xff", "\xe2\xb1\xa5\xef\xbf\xbd", false},
      {"ÀÉÎ", "àéî", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    Lowered got = lower(c.in);
    EXPECT_EQ(got.text, c.want);
    EXPECT_EQ(got.inPlace, c.inPlace);
  }
}

TEST(LowerCase, FilterRewritesEveryToken) {
  std::string text = "HeLLo WORLD";
  TokenStream s;
  s.AddBlock(2);
  s.Append(Token{0, 5, std::span<char>(text).subspan(0, 5), 1});
  s.Append(Token{6, 11, std::span<char>(text).subspan(6, 5), 2});
  LowerCaseFilter f;
  s = f.Filter(std::move(s));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].TermView(), "hello");
  EXPECT_EQ(s[1].TermView(), "world");
  EXPECT_EQ(text, "hello world");
}

TEST(LowerCase, ArbitraryBytesNeverOverrun) {
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    size_t n = rng() % 24;
    std::unique_ptr<char[]> buf(new char[n + 1]);
    for (size_t k = 0; k < n; ++k) buf[k] = static_cast<char>(rng() % 4 == 0 ? 0xC8 : rng());
    TokenStream owner;
    std::span<char> out = ToLower(std::span<char>(buf.get(), n), owner);
    if (out.data() == buf.get())
      EXPECT_LE(out.size(), n);
    else
      EXPECT_LE(out.size(), 3 * n);
  }
}

}  // namespace
}  // namespace trovel::analysis::token::lowercase
