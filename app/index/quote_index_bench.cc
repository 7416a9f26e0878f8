// The bot's search on a long text: a 4,096-character /cite of the 424 most common words over
// 200,000 quotes, and a three-word one beside it, both through the request the handlers run.
// The corpus is synthetic but shaped like real text: words drawn with Zipf's law, the commonest
// of them the English stop words (which the analyzer drops, as it drops them from real text).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/index/quote_index.h"
#include "trovel/analysis/lang/en/stop_words_en.h"

namespace app::index {
namespace {

constexpr size_t kQuotes = 200000;
constexpr size_t kVocabulary = 40000;
constexpr size_t kLongTextWords = 424;
constexpr size_t kLongTextChars = 4096;

// splitmix64, so the corpus is the same on every platform.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

size_t stopWords = 0;  // the first ranks of the vocabulary

// Rank r (from 0) is the r-th commonest word: the stop words first, then made-up words of two
// to four syllables.
std::vector<std::string> vocabulary() {
  std::vector<std::string> words;
  // One stop word at the start of a line, a comment after "|".
  std::string_view list = trovel::analysis::lang::en::EnglishStopWords;
  while (!list.empty()) {
    size_t eol = std::min(list.find('\n'), list.size());
    std::string_view line = list.substr(0, eol);
    list.remove_prefix(std::min(eol + 1, list.size()));
    line = line.substr(0, line.find('|'));
    size_t end = line.find_first_of(" \t\r");
    line = line.substr(0, end);
    if (!line.empty())
      words.emplace_back(line);
  }
  stopWords = words.size();
  static constexpr const char* kSyllables[] = {"ka", "lo", "mi",  "ren", "te", "bo",  "chu", "sa",
                                               "vi", "ne", "dra", "pu",  "zo", "gri", "fa",  "la"};
  Rng rng{7};
  while (words.size() < kVocabulary) {
    std::string w;
    for (uint64_t n = 2 + rng.next() % 3; n > 0; --n) w += kSyllables[rng.next() % 16];
    words.push_back(std::move(w));
  }
  return words;
}

struct Corpus {
  std::vector<quote::Quote> quotes;
  std::string longText;
};

Corpus makeCorpus() {
  const std::vector<std::string> words = vocabulary();
  // Zipf's law with exponent 1: the cumulative weights, drawn from by binary search.
  std::vector<double> cumulative(words.size());
  double sum = 0;
  for (size_t r = 0; r < words.size(); ++r) cumulative[r] = sum += 1.0 / static_cast<double>(r + 1);
  Rng rng{1};
  Corpus c;
  std::vector<size_t> uses(words.size());
  for (size_t i = 0; i < kQuotes; ++i) {
    std::string text;
    for (uint64_t n = 6 + rng.next() % 30; n > 0; --n) {
      size_t r = static_cast<size_t>(
          std::lower_bound(cumulative.begin(), cumulative.end(), rng.unit() * sum) -
          cumulative.begin());
      r = std::min(r, words.size() - 1);
      ++uses[r];
      if (!text.empty())
        text += ' ';
      text += words[r];
    }
    c.quotes.push_back({std::move(text), fmt::format("/clip/{}", i), ""});
  }
  // The commonest words the analyzer keeps, repeated in order up to the length of the longest
  // Telegram message.
  std::vector<size_t> ranks;
  for (size_t r = stopWords; r < words.size() && ranks.size() < kLongTextWords; ++r)
    ranks.push_back(r);
  std::stable_sort(ranks.begin(), ranks.end(),
                   [&](size_t a, size_t b) { return uses[a] > uses[b]; });
  for (size_t k = 0;; ++k) {
    const std::string& w = words[ranks[k % ranks.size()]];
    if (c.longText.size() + 1 + w.size() > kLongTextChars)
      break;
    if (!c.longText.empty())
      c.longText += ' ';
    c.longText += w;
  }
  return c;
}

// Built once for every benchmark of the binary.
struct Fixture {
  QuoteIndex index;
  std::string longText;
  std::string shortText;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Corpus c = makeCorpus();
    std::string shortText = c.quotes[0].Quote.substr(0, c.quotes[0].Quote.find(' ', 20));
    auto qi = indexQuotes(std::move(c.quotes));
    if (!qi)
      std::abort();
    return Fixture{std::move(*qi), std::move(c.longText), std::move(shortText)};
  }();
  return f;
}

void runSearch(benchmark::State& state, const std::string& text) {
  const QuoteIndex& qi = fixture().index;
  for (auto _ : state) {
    auto r = qi.SearchRequest(NewQuoteSearchRequest(text));
    if (!r) {
      state.SkipWithError("search failed");
      return;
    }
    benchmark::DoNotOptimize(r->Hits.data());
  }
  state.SetLabel(fmt::format("{} chars", text.size()));
}

void BM_LongCite(benchmark::State& state) { runSearch(state, fixture().longText); }
BENCHMARK(BM_LongCite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShortCite(benchmark::State& state) { runSearch(state, fixture().shortText); }
BENCHMARK(BM_ShortCite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace app::index
