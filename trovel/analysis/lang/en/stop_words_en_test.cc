/*
 * Checks the English stop-word text through its real loading path: a hand-written list and the map
 * built by TokenMapConstructor are both turned into sets and compared whole. A missing word and an
 * extra one therefore both fail the test.
 */
#include "trovel/analysis/lang/en/stop_words_en.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "trovel/registry/cache.h"

namespace trovel::analysis::lang::en {
namespace {

// The compiler joins these literals into one string, so each but the last ends with ", "; without
// it two words would fuse at the seam.
constexpr std::string_view kWant =
    "i, me, my, myself, we, our, ours, ourselves, you, your, yours, yourself, yourselves, he, "
    "him, his, himself, she, her, hers, herself, it, its, itself, they, them, their, theirs, "
    "themselves, what, which, who, whom, this, that, these, those, am, is, are, was, were, be, "
    "been, being, have, has, had, having, do, does, did, doing, would, should, could, ought, "
    "i'm, you're, he's, she's, it's, we're, they're, i've, you've, we've, they've, i'd, you'd, "
    "he'd, she'd, we'd, they'd, i'll, you'll, he'll, she'll, we'll, they'll, isn't, aren't, "
    "wasn't, weren't, hasn't, haven't, hadn't, doesn't, don't, didn't, won't, wouldn't, shan't, "
    "shouldn't, can't, cannot, couldn't, mustn't, let's, that's, who's, what's, here's, "
    "there's, when's, where's, why's, how's, a, an, the, and, but, if, or, because, as, until, "
    "while, of, at, by, for, with, about, against, between, into, through, during, before, "
    "after, above, below, to, from, up, down, in, out, on, off, over, under, again, further, "
    "then, once, here, there, when, where, why, how, all, any, both, each, few, more, most, "
    "other, some, such, no, nor, not, only, own, same, so, than, too, very";

TEST(EnglishStopWords, LoadsExactlyTheListedWords) {
  std::set<std::string> want;
  std::string w;
  std::istringstream in{std::string(kWant)};
  // Pieces after the first start with a blank, which is skipped here. An empty piece would give
  // npos and make substr throw, so the list must have no doubled comma.
  while (std::getline(in, w, ',')) {
    size_t b = w.find_first_not_of(' ');
    want.insert(w.substr(b));
  }
  // A word listed twice would shrink the set, so this count also guards the list above against
  // duplicates.
  ASSERT_EQ(want.size(), 174u);

  auto cache = registry::NewCache();
  auto map = TokenMapConstructor(ConfigMap::object(), *cache);
  ASSERT_TRUE(map);
  std::set<std::string> got((*map)->Tokens().begin(), (*map)->Tokens().end());
  EXPECT_EQ(got, want);
  EXPECT_FALSE((*map)->Contains("us"));
  EXPECT_NE(EnglishStopWords.find("us"), std::string_view::npos);
}

}  // namespace
}  // namespace trovel::analysis::lang::en
