/*
 * Checks the UTF-8 decoder, encoder and repair against hand-picked sequences and against ICU. A
 * table fixes how many bytes each repair mode consumes, literal strings show those widths at work
 * in repaired text, and random input compares the default mode with an independent implementation.
 * The last test ties the encoder to the decoder by a round trip at the edges of each encoded
 * length.
 */
#include "trovel/base/utf8.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <random>
#include <string>

namespace trovel::utf8 {
namespace {

TEST(UTF8, DecodesWellFormedSequencesAndSaysHowFarABadOneReaches) {
  struct Case {
    std::string_view in;
    char32_t cp;
    // For E2 82 followed by x, the lead asks for three bytes but only one continuation follows, so
    // maximal is 2 and oneByte is 1. For valid input both are the full sequence length.
    size_t maximal, oneByte;  // widths in each mode
    bool valid;
  };
  const Case kCases[] = {
      {"a", 'a', 1, 1, true},
      {"\xC3\xA9x", 0xE9, 2, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 4, true},
      // A cut sequence: its well-formed prefix is one U+FFFD in the maximal mode.
      {"\xE2\x82x", kReplacement, 2, 1, false},
      {"\xF0\x9F\x98", kReplacement, 3, 1, false},
      {"\xC3", kReplacement, 1, 1, false},
      // Never a lead, overlong forms, surrogates and past U+10FFFF fail at their first byte.
      {"\x80", kReplacement, 1, 1, false},
      {"\xC0\xAF", kReplacement, 1, 1, false},
      {"\xE0\x80\xAF", kReplacement, 1, 1, false},
      {"\xED\xA0\x80", kReplacement, 1, 1, false},
      {"\xF0\x80\x80\x80", kReplacement, 1, 1, false},
      {"\xF4\x90\x80\x80", kReplacement, 1, 1, false},
      {"\xF5\x80\x80\x80", kReplacement, 1, 1, false},
      {"\xFF", kReplacement, 1, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    const Decoded m = Decode(c.in, Repair::kMaximalSubpart);
    const Decoded o = Decode(c.in, Repair::kOneByte);
    EXPECT_EQ(m.CodePoint, c.cp);
    EXPECT_EQ(o.CodePoint, c.cp);
    EXPECT_EQ(m.Width, c.maximal);
    EXPECT_EQ(o.Width, c.oneByte);
    EXPECT_EQ(m.Valid, c.valid);
  }
}

TEST(UTF8, RepairReplacesEachBadSequenceAsItsModeReaches) {
  // E2 82 is cut short by z: one U+FFFD in the default mode, two in the one-byte mode. FF gives
  // one in both, and the valid C3 A9 after it is kept.
  const std::string_view in = "a\xE2\x82z\xFF\xC3\xA9";
  EXPECT_EQ(Repaired(in), "a\xEF\xBF\xBDz\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(Repaired(in, Repair::kOneByte), "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(Repaired(""), "");
}

// The maximal-subpart mode against ICU's converter, which follows the same recommendation, over
// random bytes weighted towards leads and continuations; a repaired text is left as it is.
TEST(UTF8, MaximalSubpartRepairMatchesICU) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937 rng(17);
  const unsigned char kBytes[] = {'a',  0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  // Both bounds of the distribution are inclusive, hence the minus one; length 0 also covers the
  // empty string.
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 1), length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string in(length(rng), '\0');
    for (char& c : in) c = static_cast<char>(kBytes[pick(rng)]);
    std::string icu;
    icu::UnicodeString::fromUTF8(in).toUTF8String(icu);
    const std::string got = Repaired(in);
    ASSERT_EQ(got, icu) << testing::PrintToString(in);
    ASSERT_EQ(Repaired(got), got);
  }
}

TEST(UTF8, EncodesScalarValuesAndReplacesTheRest) {
  // Both ends of each encoded length: 0x7F is the last one-byte value, 0x80 the first two-byte
  // one, and so on.
  const char32_t kCodePoints[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
  for (char32_t cp : kCodePoints) {
    SCOPED_TRACE(static_cast<uint32_t>(cp));
    char buf[4];
    const size_t n = Encode(cp, buf);
    EXPECT_EQ(n, EncodedLength(cp));
    const Decoded d = Decode(std::string_view(buf, n));
    EXPECT_TRUE(d.Valid);
    EXPECT_EQ(d.CodePoint, cp);
  }
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    char buf[4];
    // Encode fills buf while the arguments are evaluated; the view holds only the pointer, so the
    // comparison reads the written bytes.
    EXPECT_EQ(std::string_view(buf, Encode(bad, buf)), kReplacementUTF8);
  }
}

}  // namespace
}  // namespace trovel::utf8
