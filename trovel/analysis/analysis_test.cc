/*
 * Checks the analysis types from their callers' side, mostly for ownership and for values at the
 * edges. A small helper cuts text into a token stream, which the tests turn into frequency tables,
 * merge or move. Several tests destroy or move the source before reading the result, so a table or
 * stream that merely borrowed its bytes would show up there. The rest cover the stop-word map, the
 * UTF-8 term builder and the range of instants.
 */
#include "trovel/analysis/analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace trovel::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A stream over `text` with one token per blank-separated word, positions from 1.
TokenStream words(std::string& text) {
  TokenStream s;
  size_t i = 0;
  int64_t pos = 1;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos)
      j = text.size();
    // A run of blanks gives j == i, which adds no token and uses up no position.
    if (j > i) {
      Token t;
      t.Start = static_cast<int64_t>(i);
      t.End = static_cast<int64_t>(j);
      // The term aliases the caller's string, so that string must outlive the stream and stay
      // unmodified in size.
      t.Term = std::span<char>(text).subspan(i, j - i);
      t.Position = pos++;
      s.Append(t);
    }
    // Steps over the blank. For "a b a" the starts are 0, 2 and 4; the last word ends at 5, so i
    // becomes 6 and the loop stops.
    i = j + 1;
  }
  return s;
}

TEST(TokenFrequency, EmptyStreamGivesEmptyMap) {
  TokenStream s;
  EXPECT_TRUE(TokenFrequency(s, {}, true).empty());
  EXPECT_TRUE(TokenFrequency(s, {}, false).empty());
}

TEST(TokenFrequency, CountsAndLocations) {
  std::string text = "a b a";
  TokenStream s = words(text);
  const uint64_t positions[] = {3, 1};

  TokenFrequencies plain = TokenFrequency(s, positions, false);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain.Find("a")->Frequency(), 2);
  EXPECT_TRUE(plain.Find("a")->Locations.empty());
  EXPECT_EQ(plain.Find("b")->Frequency(), 1);

  TokenFrequencies tv = TokenFrequency(s, positions, true);
  const TokenFreq* a = tv.Find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Term, "a");
  EXPECT_EQ(a->Frequency(), 2);
  ASSERT_EQ(a->Locations.size(), 2u);
  EXPECT_EQ(a->Locations[0]->Position, 1);
  EXPECT_EQ(a->Locations[0]->Start, 0);
  EXPECT_EQ(a->Locations[1]->Position, 3);
  EXPECT_EQ(a->Locations[1]->End, 5);
  EXPECT_TRUE(a->Locations[0]->Field.empty());
  EXPECT_THAT(a->Locations[1]->ArrayPositions, ElementsAre(3, 1));
  // Shared, not copied.
  EXPECT_EQ(a->Locations[0]->ArrayPositions.data(),
            tv.Find("b")->Locations[0]->ArrayPositions.data());
  EXPECT_GT(tv.Size(), plain.Size());
}

TEST(TokenFrequency, OutlivesTheStreamAndItsInput) {
  TokenFrequencies tf;
  {
    std::string text = "x y";
    TokenStream s = words(text);
    // The table is assigned out of the block, then the text and stream die at the brace. The
    // checks below therefore read the table's own copy of the term bytes.
    tf = TokenFrequency(s, {}, true);
  }
  EXPECT_EQ(tf.Find("y")->Term, "y");
  EXPECT_EQ(tf.Find("y")->Locations[0]->Start, 2);
}

TEST(TokenFrequencies, MergeAllKeepsMergedLocationsAlive) {
  TokenFrequencies composite;
  {
    std::string t1 = "cat dog";
    std::string t2 = "dog dog";
    TokenStream s1 = words(t1);
    TokenStream s2 = words(t2);
    TokenFrequencies f1 = TokenFrequency(s1, {}, true);
    TokenFrequencies f2 = TokenFrequency(s2, {}, true);
    composite.MergeAll("title", f1);
    composite.MergeAll("body", f2);
  }  // the source maps, streams and texts are gone
  const TokenFreq* dog = composite.Find("dog");
  ASSERT_NE(dog, nullptr);
  EXPECT_EQ(dog->Term, "dog");
  // One occurrence comes from "cat dog" and two from "dog dog". Locations follow merge order,
  // title before body, and keep the positions of their source field, so the last one has position
  // 2.
  EXPECT_EQ(dog->Frequency(), 3);
  ASSERT_EQ(dog->Locations.size(), 3u);
  EXPECT_EQ(dog->Locations[0]->Field, "title");
  EXPECT_EQ(dog->Locations[1]->Field, "body");
  EXPECT_EQ(dog->Locations[2]->Position, 2);
  EXPECT_EQ(composite.Find("cat")->Frequency(), 1);
}

TEST(TokenStream, MoveKeepsTokensInPlace) {
  std::string text = "one two three";
  TokenStream s = words(text);
  Token* first = &s[0];
  std::span<char> fresh = s.AllocateTerm(4);
  TokenStream moved = std::move(s);
  EXPECT_EQ(&moved[0], first);
  EXPECT_EQ(moved.size(), 3u);
  // Writing through the span after the move relies on the buffer having changed owner without
  // being reallocated.
  fresh[0] = 'z';  // still owned by the moved stream
  moved.Truncate(1);
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].String(), "Start: 0  End: 3  Position: 1  Token: one  Type: 0");
}

TEST(TokenMap, LoadLineAndLoadBytes) {
  TokenMap m;
  m.LoadLine("a b | c d");
  m.LoadLine("| all comment");
  m.LoadLine("  e\tf # g");
  EXPECT_THAT(m.Tokens(), UnorderedElementsAre("a", "b", "e", "f"));

  TokenMap fromBytes;
  // Covers a comment after a word, an empty line, a leading blank and a last line without a line
  // feed.
  ASSERT_TRUE(fromBytes.LoadBytes("x | one\n\n y\nlast").ok());
  EXPECT_THAT(fromBytes.Tokens(), UnorderedElementsAre("x", "y", "last"));
  EXPECT_TRUE(fromBytes.Contains("last"));
  EXPECT_FALSE(fromBytes.Contains("one"));
}

// Contains finds every word through the table's growth, and only the words: a prefix, a longer
// token, one differing in its last byte past the eighth, the empty token until it is added.
TEST(TokenMap, ContainsExactlyTheWordsAsItGrows) {
  TokenMap m;
  EXPECT_FALSE(m.Contains(""));
  EXPECT_FALSE(m.Contains("a"));
  std::vector<std::string> words;
  // The number makes each word distinct while the run of w's varies the length: i = 0 gives "w0z",
  // and the longest words have 23 bytes. Every word ends in 'z', which the near misses below
  // depend on.
  for (int i = 0; i < 500; ++i)
    words.push_back(std::string(static_cast<size_t>(i % 19 + 1), 'w') + std::to_string(i) + "z");
  for (const std::string& w : words) m.AddToken(w);
  // Adding a word a second time must leave the size at 500.
  m.AddToken(words[7]);
  EXPECT_EQ(m.size(), words.size());
  for (const std::string& w : words) {
    EXPECT_TRUE(m.Contains(w)) << w;
    EXPECT_FALSE(m.Contains(w.substr(0, w.size() - 1))) << w;
    EXPECT_FALSE(m.Contains(w + "x")) << w;
    std::string changed = w;
    // Turns the final 'z' (0x7a) into ':' (0x3a), keeping the length, so only a comparison of the
    // last byte can tell the two apart.
    changed.back() ^= 0x40;
    EXPECT_FALSE(m.Contains(changed)) << w;
  }
  // An empty word also marks a free slot, so free slots must not count as a match for the empty
  // token.
  EXPECT_FALSE(m.Contains(""));
  m.AddToken("");
  EXPECT_TRUE(m.Contains(""));
  TokenMap copy = m;
  EXPECT_TRUE(copy.Contains(words[499]));
}

TEST(BuildTermFromRunesOptimistic, FitsOrMoves) {
  TokenStream owner;
  char small[4];
  std::span<char> fit = BuildTermFromRunesOptimistic(small, std::u32string_view(U"ab"), owner);
  EXPECT_EQ(fit.data(), small);
  EXPECT_EQ(std::string_view(fit.data(), fit.size()), "ab");
  // The three code points take 1, 2 and 3 bytes. The first two fit in the 4 bytes of small, the
  // third does not, so the whole term moves to a buffer owned by the stream.
  std::span<char> moved =
      BuildTermFromRunesOptimistic(small, std::u32string_view(U"a\u00e9\u6f22"), owner);
  EXPECT_NE(moved.data(), small);
  EXPECT_EQ(std::string_view(moved.data(), moved.size()), "a\xc3\xa9\xe6\xbc\xa2");
}

TEST(Instant, UnixNanoRange) {
  // Nanos is never negative, so -1 is held as second -1 plus 999999999 nanoseconds.
  Instant i = Instant::FromUnixNano(-1);
  EXPECT_EQ(i.Seconds, -1);
  EXPECT_EQ(i.Nanos, 999999999);
  EXPECT_EQ(i.UnixNano(), -1);
  // 2300-01-01T00:00:00Z is beyond a 64-bit nanosecond count but still an Instant.
  Instant y2300{10413792000, 0};
  EXPECT_FALSE(y2300.UnixNano().has_value());
  EXPECT_LT(Instant::FromUnixNano(INT64_MAX), y2300);
  EXPECT_EQ(ErrInvalidDateTime().message(), "unable to parse datetime with any of the layouts");
}

}  // namespace
}  // namespace trovel::analysis
