/*
 * Checks term expansion over an in-memory reader. A table of known distances pins down
 * EditDistance, which then serves as the reference: ExpandTypos must find what measuring every
 * word of a random dictionary finds, both by walking and from a spelling table. Small hand-made
 * dictionaries then fix the ranking and the limits, written as {MaxTerms, MaxVisits}. The number
 * of postings given to a term is the document count it is ranked by.
 */
#include "trovel/search/query/term_expansion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "trovel/search/testing_index_reader.h"

namespace trovel::search::query {
namespace {

using testing::FakeIndexReader;

// Keeps the order found, so comparing the result checks the ranking too.
std::vector<std::string> termsOf(const std::vector<ExpandedTerm>& found) {
  std::vector<std::string> out;
  for (const ExpandedTerm& t : found) out.push_back(t.Term);
  return out;
}

TEST(EditDistance, CountsATranspositionAsOneEdit) {
  struct Case {
    std::string a, b;
    int want;
  };
  // "ca" to "abc" is 3, not 2: swapping to "ac" and then inserting "b" between the two would edit
  // the same substring twice. The accented rows show that code points are counted, not bytes:
  // "élève" to "eleve" is two substitutions.
  const Case kCases[] = {
      {"fromage", "fromage", 0},
      {"fromage", "fromgae", 1},
      {"fromage", "frommage", 1},
      {"fromage", "fromge", 1},
      {"fromage", "fromgea", 2},
      {"ca", "abc", 3},
      {"", "abc", 3},
      {"élève", "eleve", 2},
      {"élève", "élvèe", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(EditDistance(CodePoints(c.a), CodePoints(c.b)), c.want);
    EXPECT_EQ(EditDistance(CodePoints(c.b), CodePoints(c.a)), c.want);
  }
}

// The walk finds exactly the terms a distance computed against every term finds (those keeping
// the first letter), while reading a small part of the dictionary.
TEST(ExpandTypos, FindsWhatAFullScanFindsWithoutScanning) {
  // Fixed seed, and only raw generator output is used, whose sequence the C++ standard defines, so
  // each run tests the same words.
  std::mt19937 rng(12);
  const std::string kLetters[] = {"a", "b", "c", "d", "e", "é", "f", "g", "h", "i",
                                  "l", "m", "n", "o", "p", "r", "s", "t", "u", "v"};
  auto randomWord = [&](size_t minLen, size_t maxLen) {
    std::string w;
    const size_t len = minLen + rng() % (maxLen - minLen + 1);
    for (size_t i = 0; i < len; ++i) w += kLetters[rng() % std::size(kLetters)];
    return w;
  };
  FakeIndexReader r(10);
  std::set<std::string> dictionary;
  while (dictionary.size() < 20000) dictionary.insert(randomWord(3, 12));
  // One posting each, so counts never decide the order here.
  for (const std::string& t : dictionary) r.Add("f", t, {{"d"}});

  // Neither limit may cut the result short, or it could not equal the full scan.
  const ExpansionLimits unlimited{1u << 30, 1u << 30};
  size_t reads = 0;
  for (int round = 0; round < 60; ++round) {
    // Even rounds look up a word of the dictionary, which must not find itself, with one edit; odd
    // rounds a random word with two.
    const std::string word =
        round % 2 == 0 ? *std::next(dictionary.begin(), rng() % 20000) : randomWord(4, 9);
    const int maxEdits = 1 + round % 2;
    const size_t minLetters = round % 3 == 0 ? 5 : 0;
    SCOPED_TRACE(word);
    std::set<std::string> want;
    for (const std::string& t : dictionary) {
      const int d = EditDistance(CodePoints(word), CodePoints(t));
      if (d > 0 && d <= maxEdits && CodePoints(t).size() >= minLetters &&
          CodePoints(t)[0] == CodePoints(word)[0])
        want.insert(t);
    }
    // By walking the dictionary, and from a spelling table, which reads no entry of it.
    for (const bool table : {false, true}) {
      SCOPED_TRACE(table ? "from the table" : "by the walk");
      r.KeepSpellings(table);
      // DictReads keeps adding up over the rounds, so each call is measured by difference.
      const size_t before = r.DictReads();
      auto found = ExpandTypos(r, "f", word, maxEdits, minLetters, unlimited);
      ASSERT_TRUE(found) << found.status().message();
      if (table) {
        EXPECT_EQ(r.DictReads(), before);
      }
      reads += r.DictReads() - before;
      std::vector<std::string> got = termsOf(*found);
      EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
      for (const ExpandedTerm& t : *found)
        EXPECT_EQ(t.Distance, EditDistance(CodePoints(word), CodePoints(t.Term)));
      EXPECT_TRUE(std::is_sorted(
          found->begin(), found->end(),
          [](const ExpandedTerm& a, const ExpandedTerm& b) { return a.Distance < b.Distance; }));
    }
  }
  // On average a walk must read fewer than 2,000 of the 20,000 entries; the table passes add none.
  EXPECT_LT(reads / 60, dictionary.size() / 10);
}

TEST(ExpandTypos, KeepsTheNearestAndStopsAtItsLimits) {
  FakeIndexReader r(10);
  r.Add("f", "fromage", {{"a"}, {"b"}});
  r.Add("f", "fromager", {{"a"}});
  r.Add("f", "fromages", {{"a"}, {"b"}, {"c"}});
  r.Add("f", "frimage", {{"a"}});
  r.Add("g", "fromge", {{"a"}});
  // "fromage" is one edit away, the other three are two. "fromages" takes the second place with
  // three documents against one.
  auto got = ExpandTypos(r, "f", "fromge", 2, 0, {2, 100});
  ASSERT_TRUE(got);
  EXPECT_EQ(termsOf(*got), (std::vector<std::string>{"fromage", "fromages"}));
  // The word itself is not an expansion of itself; another field's terms are not read.
  got = ExpandTypos(r, "g", "fromge", 1, 0, {10, 100});
  EXPECT_TRUE(got->empty());
  got = ExpandTypos(r, "f", "fromage", 1, 8, {10, 100});
  // "frimage" is also one edit away but has only 7 letters, below the minimum of 8.
  EXPECT_EQ(termsOf(*got), (std::vector<std::string>{"fromages", "fromager"}));
  // One dictionary read allowed: the walk stops there.
  got = ExpandTypos(r, "f", "fromge", 2, 0, {10, 1});
  // "frimage" comes first in byte order, so it is the one entry read, although "fromage" is
  // nearer.
  EXPECT_EQ(termsOf(*got), (std::vector<std::string>{"frimage"}));
}

TEST(ExpandPrefix, MostFrequentCompletionsWithinItsLimits) {
  FakeIndexReader r(10);
  r.Add("f", "par", {{"a"}});
  r.Add("f", "parapluie", {{"a"}});
  r.Add("f", "parc", {{"a"}, {"b"}, {"c"}});
  r.Add("f", "parler", {{"a"}, {"b"}});
  r.Add("f", "pas", {{"a"}, {"b"}, {"c"}, {"d"}});
  struct Case {
    std::string prefix;
    ExpansionLimits limits;
    std::vector<std::string> want;
  };
  // The prefix itself is left out of the result but still uses up a visit: with two visits for
  // "par", "par" and "parapluie" are read and only the second is kept. For "pa", "par" and
  // "parapluie" tie at one document, so a limit of four keeps "par".
  const Case kCases[] = {
      {"par", {10, 100}, {"parc", "parler", "parapluie"}},
      {"par", {2, 100}, {"parc", "parler"}},
      // Only the first two terms with the prefix are read.
      {"par", {10, 2}, {"parapluie"}},
      {"pa", {10, 100}, {"pas", "parc", "parler", "par", "parapluie"}},
      // Fewer kept than found: the most frequent, a tie in count going to the smaller term.
      {"pa", {2, 100}, {"pas", "parc"}},
      {"pa", {4, 100}, {"pas", "parc", "parler", "par"}},
      {"x", {10, 100}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.prefix);
    auto got = ExpandPrefix(r, "f", c.prefix, c.limits);
    ASSERT_TRUE(got);
    EXPECT_EQ(termsOf(*got), c.want);
  }
  auto skipped = ExpandPrefix(r, "f", "pa", {10, 100},
                              [](std::string_view t) { return t == "pas" || t == "par"; });
  EXPECT_EQ(termsOf(*skipped), (std::vector<std::string>{"parc", "parler", "parapluie"}));
  // A skipped term takes no place among those kept.
  skipped = ExpandPrefix(r, "f", "pa", {2, 100},
                         [](std::string_view t) { return t == "pas" || t == "parc"; });
  // Terms are skipped in ranked order before being counted against the limit, so the next two move
  // up.
  EXPECT_EQ(termsOf(*skipped), (std::vector<std::string>{"parler", "par"}));
}

}  // namespace
}  // namespace trovel::search::query
