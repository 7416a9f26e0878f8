// Relevance of lenient search: quotes written for the project (French and English) among a few
// thousand others, and imperfect queries of each kind with the quote each means. Prints
// recall@10 and mean reciprocal rank per kind, in both search modes, and holds lenient mode to a
// floor per kind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/index/quote_index.h"
#include "app/quote/quote.h"

namespace {

using app::base::SearchMode;

struct Query {
  std::string kind, text, page;
};

std::vector<Query> loadQueries(const std::string& path) {
  std::vector<Query> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return out;
}

std::vector<app::quote::Quote> loadQuotes(const std::string& path) {
  auto quotes = app::quote::LoadQuoteFile(path);
  EXPECT_TRUE(quotes.ok()) << path << ": " << quotes.status();
  return quotes.ok() ? *quotes : std::vector<app::quote::Quote>{};
}

struct Figures {
  int queries = 0;
  int found = 0;  // in the top ten
  double reciprocalRanks = 0;

  double Recall() const { return queries == 0 ? 0 : static_cast<double>(found) / queries; }
  double MRR() const { return queries == 0 ? 0 : reciprocalRanks / queries; }
};

// Per kind, in the order the kinds first appear; "all" last.
std::vector<std::pair<std::string, Figures>> evaluate(SearchMode mode,
                                                      const std::vector<Query>& queries) {
  std::vector<app::quote::Quote> quotes = loadQuotes(RELEVANCE_DIR "/quotes.json");
  // Among the synthetic quotes of the golden test, which hold English stop words and accented
  // French words too.
  for (app::quote::Quote& q : loadQuotes(GOLDEN_DIR "/corpus.json")) quotes.push_back(std::move(q));
  auto qi = app::index::indexQuotes(std::move(quotes), mode);
  EXPECT_TRUE(qi.ok()) << qi.status();
  std::vector<std::pair<std::string, Figures>> byKind;
  Figures all;
  for (const Query& q : queries) {
    auto it = std::find_if(byKind.begin(), byKind.end(),
                           [&q](const auto& k) { return k.first == q.kind; });
    if (it == byKind.end()) {
      byKind.emplace_back(q.kind, Figures{});
      it = byKind.end() - 1;
    }
    auto found = qi->Search(q.text);
    int rank = 0;
    if (found.ok()) {
      for (size_t i = 0; i < found->size() && rank == 0; ++i) {
        if ((*found)[i].Page == q.page)
          rank = static_cast<int>(i) + 1;
      }
    }
    for (Figures* f : {&it->second, &all}) {
      ++f->queries;
      if (rank > 0) {
        ++f->found;
        f->reciprocalRanks += 1.0 / rank;
      }
    }
    if (mode == SearchMode::kLenient && rank != 1)
      std::printf("  lenient rank %d: [%s] %s\n", rank, q.kind.c_str(), q.text.c_str());
  }
  byKind.emplace_back("all", all);
  return byKind;
}

TEST(Relevance, LenientModeFindsTheQuoteMeantOfEveryKind) {
  const std::vector<Query> queries = loadQueries(RELEVANCE_DIR "/queries.tsv");
  ASSERT_FALSE(queries.empty());
  const auto exact = evaluate(SearchMode::kExact, queries);
  const auto lenient = evaluate(SearchMode::kLenient, queries);
  std::printf("%-26s %7s %14s %14s\n", "kind", "queries", "recall@10", "MRR");
  std::printf("%-26s %7s %6s %7s %6s %7s\n", "", "", "exact", "lenient", "exact", "lenient");
  for (size_t i = 0; i < lenient.size(); ++i) {
    const Figures& e = exact[i].second;
    const Figures& l = lenient[i].second;
    std::printf("%-26s %7d %5.0f%% %6.0f%% %6.2f %7.2f\n", lenient[i].first.c_str(), l.queries,
                100 * e.Recall(), 100 * l.Recall(), e.MRR(), l.MRR());
  }
  // The floors: the figures reached when the evaluation was written, so any change that loses
  // relevance fails here (the search is deterministic).
  for (const auto& [kind, f] : lenient) {
    SCOPED_TRACE(kind);
    EXPECT_GE(f.Recall(), 0.95);
    EXPECT_GE(f.MRR(), 0.9);
  }
}

// A bulk load is searched over the read segment's document numbers, counted in windows; after a
// write the rows serve, whose IDs are the pages, merged one ID at a time. Both roads must give
// the same hits, scores to the bit and totals.
TEST(Relevance, LenientHitsAreTheSameOverTheRowsAsOverTheSegment) {
  std::vector<app::quote::Quote> quotes = loadQuotes(RELEVANCE_DIR "/quotes.json");
  for (app::quote::Quote& q : loadQuotes(GOLDEN_DIR "/corpus.json")) quotes.push_back(std::move(q));
  ASSERT_FALSE(quotes.empty());
  auto qi = app::index::indexQuotes(quotes, SearchMode::kLenient);
  ASSERT_TRUE(qi.ok()) << qi.status();
  std::vector<std::string> texts;
  for (const Query& q : loadQueries(RELEVANCE_DIR "/queries.tsv")) texts.push_back(q.text);
  // Stop words only, over long lists; a half-typed last word; a typo; many words.
  for (const char* t : {"of the", "le la les", "I am", "the", "de", "fromgae", "qu'il",
                        "le vieux chat noir de la maison dort sur le tapis rouge du salon",
                        "a man who would rather be right than president of the world"})
    texts.emplace_back(t);
  struct Found {
    uint64_t total;
    std::vector<std::pair<std::string, double>> hits;
    bool operator==(const Found&) const = default;
  };
  auto searchAll = [&]() {
    std::vector<Found> out;
    for (const std::string& t : texts) {
      auto r = qi->SearchRequest(app::index::NewQuoteSearchRequest(t, 20, SearchMode::kLenient));
      EXPECT_TRUE(r.ok()) << t << ": " << r.status();
      Found f{r.ok() ? r->Total : 0, {}};
      if (r.ok()) {
        for (const auto& h : r->Hits) f.hits.emplace_back(h.ID, h.Score);
      }
      out.push_back(std::move(f));
    }
    return out;
  };
  const std::vector<Found> overSegment = searchAll();
  // Writing a quote again as it is leaves every document, term and norm as they were.
  const app::quote::Quote* first = qi->QuoteForPage(quotes.front().Page);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(qi->Engine().IndexDocument(first->Page, first->Quote).ok());
  const std::vector<Found> overRows = searchAll();
  ASSERT_EQ(overRows.size(), overSegment.size());
  size_t withHits = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(overRows[i].hits, overSegment[i].hits) << texts[i];
    // The rows count every hit. The segment may leave out documents that cannot reach the page
    // (those short of a word, once the page asks for every word): its total is then a lower
    // bound, still above the hits shown whenever more follow them.
    EXPECT_LE(overSegment[i].total, overRows[i].total) << texts[i];
    if (overRows[i].total > overRows[i].hits.size())
      EXPECT_GT(overSegment[i].total, overSegment[i].hits.size()) << texts[i];
    else
      EXPECT_EQ(overSegment[i].total, overRows[i].total) << texts[i];
    withHits += !overSegment[i].hits.empty();
  }
  EXPECT_GT(withHits, texts.size() / 2);
}

}  // namespace
