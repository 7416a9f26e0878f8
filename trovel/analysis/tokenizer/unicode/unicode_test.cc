/*
 * Checks word segmentation against expected terms, byte offsets, positions and types, then the
 * properties that must hold for any input: terms point into the caller's buffer, and tokens stay
 * ordered and in bounds. Most tests go through a helper that copies tokens into plain comparable
 * values, while those about aliasing and memory bounds look at the stream directly. The last test
 * shares one tokenizer among threads.
 */
#include "trovel/analysis/tokenizer/unicode/unicode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace trovel::analysis::tokenizer::unicode {
namespace {

// Owns its term, unlike Token, whose Term points into the text; it can therefore outlive the
// buffer that was tokenized.
struct Tok {
  std::string term;
  int64_t start, end, position;
  TokenType type;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.term << " " << t.start << "-" << t.end << " pos " << t.position << " type "
            << static_cast<int>(t.type) << "}";
}

// The text is a by-value parameter because the tokenizer takes a span of mutable char. It dies on
// return, so the terms are copied out first.
std::vector<Tok> tokenize(std::string text) {
  UnicodeTokenizer tokenizer;
  TokenStream s = tokenizer.Tokenize(std::span<char>(text));
  std::vector<Tok> out;
  for (const Token* t : s)
    out.push_back({std::string(t->TermView()), t->Start, t->End, t->Position, t->Type});
  return out;
}

constexpr TokenType A = TokenType::kAlphaNumeric;
constexpr TokenType I = TokenType::kIdeographic;
constexpr TokenType N = TokenType::kNumeric;

TEST(UnicodeTokenizer, Segments) {
  struct Case {
    std::string text;
    std::vector<Tok> want;
  };
  // Offsets count bytes, not characters: four katakana of three bytes each end at 12. In the emoji
  // case the four-byte symbol fills bytes 3 to 7 and gives no token, so "yo" starts at 8 yet has
  // position 2.
  const Case kCases[] = {
      {"", {}},
      {" ,.;!? -- ", {}},
      {"Hello, world!", {{"Hello", 0, 5, 1, A}, {"world", 7, 12, 2, A}}},
      {"route 66", {{"route", 0, 5, 1, A}, {"66", 6, 8, 2, N}}},
      {"3.14 don't", {{"3.14", 0, 4, 1, N}, {"don't", 5, 10, 2, A}}},
      {"カタカナ", {{"カタカナ", 0, 12, 1, I}}},
      {"日本 東京", {{"日本", 0, 6, 1, I}, {"東京", 7, 13, 2, I}}},
      {"Zoë über", {{"Zoë", 0, 4, 1, A}, {"über", 5, 10, 2, A}}},
      {"abc漢x", {{"abc", 0, 3, 1, A}, {"漢", 3, 6, 2, I}, {"x", 6, 7, 3, A}}},
      {"שלום עולם", {{"שלום", 0, 8, 1, A}, {"עולם", 9, 17, 2, A}}},
      {"hi 😀 yo", {{"hi", 0, 2, 1, A}, {"yo", 8, 10, 2, A}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize(c.text), c.want);
  }
}

TEST(UnicodeTokenizer, TermsAliasTheInput) {
  std::string text = "alpha beta";
  UnicodeTokenizer tokenizer;
  TokenStream s = tokenizer.Tokenize(std::span<char>(text));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Term.data(), text.data());
  EXPECT_EQ(s[1].Term.data(), text.data() + 6);
}

TEST(UnicodeTokenizer, LongTextKeepsOrderAcrossBlocks) {
  std::string text;
  // Every seventh word is followed by a comma as well as a space, so the gaps between tokens vary
  // while positions must still run without holes.
  for (int i = 0; i < 300; ++i)
    text.append("w").append(std::to_string(i)).append(i % 7 == 0 ? ", " : " ");
  std::vector<Tok> got = tokenize(text);
  ASSERT_EQ(got.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(got[i].term, std::string("w").append(std::to_string(i)));
    EXPECT_EQ(got[i].position, i + 1);
    EXPECT_EQ(text.substr(got[i].start, got[i].end - got[i].start), got[i].term);
  }

  // One huge word and many tiny ones exercise both ends of the block-size guess.
  std::string huge(1 << 20, 'a');
  // The only token ends at the end of the text, so nothing is left to come and the guess is its
  // minimum, 1.
  std::vector<Tok> one = tokenize(huge);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].end, 1 << 20);
  std::string tiny;
  // The first word ends at byte 1 of 10000, so the average is 1 and the guess of 10000 is clamped
  // to 1000, well short of the 5000 tokens.
  for (int i = 0; i < 5000; ++i) tiny += "a ";
  EXPECT_EQ(tokenize(tiny).size(), 5000u);
}

TEST(UnicodeTokenizer, ArbitraryBytesStayInsideTheInput) {
  // The explicit lengths matter where a literal holds a NUL: without the 5, the second string
  // would stop after "a".
  const std::string kOdd[] = {
      std::string("\xff\xfe\x80 abc \xc3", 9),
      std::string("a\0b\0c", 5),
      "e\xcc\x81\xcc\x81\xcc\x81 x\xcc\xa3",  // combining marks
      "\xed\xa0\x80 surrogate \xf4\x90\x80\x80 too big",
      "\x80",
      "abc\xe6\x97",  // cut ideograph at the end
  };
  // A fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> inputs(std::begin(kOdd), std::end(kOdd));
  for (int i = 0; i < 200; ++i) {
    std::string s(rng() % 64, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  UnicodeTokenizer tokenizer;
  for (std::string& in : inputs) {
    // An exact-size heap copy lets the address sanitizer catch any read past the end.
    std::unique_ptr<char[]> buf(new char[in.size() + (in.empty() ? 1 : 0)]);
    std::copy(in.begin(), in.end(), buf.get());
    TokenStream s = tokenizer.Tokenize(std::span<char>(buf.get(), in.size()));
    int64_t prevEnd = 0;
    int64_t pos = 1;
    for (const Token* t : s) {
      // Not equality, because skipped segments such as spaces leave gaps between tokens.
      EXPECT_LE(prevEnd, t->Start);
      EXPECT_LT(t->Start, t->End);
      EXPECT_LE(t->End, static_cast<int64_t>(in.size()));
      EXPECT_EQ(t->Term.data(), buf.get() + t->Start);
      EXPECT_EQ(static_cast<int64_t>(t->Term.size()), t->End - t->Start);
      EXPECT_EQ(t->Position, pos++);
      prevEnd = t->End;
    }
  }
}

TEST(UnicodeTokenizer, SharedAcrossThreads) {
  UnicodeTokenizer tokenizer;
  std::vector<std::jthread> threads;
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        std::string text = "one two 3 四 five";
        TokenStream s = tokenizer.Tokenize(std::span<char>(text));
        if (s.size() != 5 || s[4].TermView() != "five")
          bad.fetch_add(1);
      }
    });
  }
  // Destroying each jthread joins it, so bad is read only after the last worker has finished.
  threads.clear();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace trovel::analysis::tokenizer::unicode
