#include "trovel/analysis/token/fold/fold.h"

#include <gtest/gtest.h>

#include <string>

namespace trovel::analysis::token::fold {
namespace {

TEST(FoldLatin, Terms) {
  struct Case {
    std::string in, want;
  };
  const Case kCases[] = {
      {"", ""},
      {"ascii", "ascii"},
      {"\xc3\xa9l\xc3\xa8ve", "eleve"},  // élève
      {"gar\xc3\xa7on", "garcon"},       // garçon
      {"\xc5\x93uvre", "oeuvre"},        // œuvre grows by no byte
      {"\xc3\xa6on", "aeon"},            // æon
      {"stra\xc3\x9f"
       "e",
       "strasse"},            // straße
      {"\xc3\xb8re", "ore"},  // øre
      {"\xc5\x82\xc3\xb3"
       "d\xc5\xba",
       "lodz"},  // łódź
      {"na\xc3\xaf"
       "ve",
       "naive"},          // naïve
      {"\xc3\xa0", "a"},  // à
      {"\xc3\xbf", "y"},  // ÿ
      {"\xef\xac\x81"
       "n",
       "fin"},                        // ﬁn
      {"e\xcc\x81t\xc3\xa9", "ete"},  // e + combining acute, then é
      {"\xc3\x89T\xc3\x89", "ETE"},   // upper case folds to upper case
      // Other scripts keep their marks: Cyrillic й, Greek ά, and a mark after a digit.
      {"\xd0\xb9", "\xd0\xb9"},
      {"\xce\xac", "\xce\xac"},
      {"1\xcc\x81", "1\xcc\x81"},
      // Ill-formed bytes stay.
      {"\xc3\xa9\xff", "e\xff"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string buf = c.in;
    TokenStream owner;
    std::string scratch;
    std::span<char> out = FoldLatin(std::span<char>(buf), owner, scratch);
    EXPECT_EQ(std::string(out.data(), out.size()), c.want);
  }
}

TEST(FoldLatin, GrowsIntoAStreamBufferOnlyWhenLonger) {
  struct Case {
    std::string in, want;
    bool inPlace;
  };
  const Case kCases[] = {
      {"\xe1\xba\x9e", "SS", true},      // ẞ: three bytes to two
      {"\xc5\x89", "\xca\xbcn", false},  // ŉ: two bytes to ʼn, three
      {"a\xc5\x89"
       "b",
       "a\xca\xbcnb", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string buf = c.in;
    TokenStream owner;
    std::string scratch;
    std::span<char> out = FoldLatin(std::span<char>(buf), owner, scratch);
    EXPECT_EQ(std::string(out.data(), out.size()), c.want);
    EXPECT_EQ(out.data() == buf.data(), c.inPlace);
  }
}

}  // namespace
}  // namespace trovel::analysis::token::fold
