#include "app/index/quote_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/log.h"

namespace app::index {
namespace {

using quote::Quote;

Quote q(std::string text, std::string page) { return Quote{std::move(text), std::move(page), ""}; }

QuoteIndex build(std::vector<Quote> quotes) {
  auto qi = indexQuotes(std::move(quotes));
  EXPECT_TRUE(qi.ok()) << qi.status();
  return std::move(*qi);
}

std::vector<std::string> pagesFound(const QuoteIndex& qi, std::string_view text) {
  std::vector<std::string> pages;
  auto found = qi.Search(text);
  if (found.ok()) {
    for (const Quote& x : *found) pages.push_back(x.Page);
  }
  return pages;
}

// What the process log received while `body` ran.
std::string captureLog(const std::function<void()>& body) {
  std::FILE* f = std::tmpfile();
  base::SetLogFdForTesting(fileno(f));
  body();
  base::SetLogFdForTesting(STDERR_FILENO);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(QuoteSearchRequest, MatchesTheTextAsGivenBestScoreFirst) {
  trovel::SearchRequest req = NewQuoteSearchRequest("  /cite Hello ");
  auto j = req.ToJSON();
  ASSERT_TRUE(j.ok()) << j.status();
  EXPECT_EQ(j->dump(),
            R"({"query":{"match":"  /cite Hello ","prefix_length":0,"fuzziness":0},"size":10,)"
            R"("from":0,"highlight":null,"fields":null,"facets":null,"explain":false,)"
            R"("sort":["-_score"],"includeLocations":false,"search_after":null,)"
            R"("search_before":null})");
  EXPECT_EQ(NewQuoteSearchRequest("x", 3).Size, 3);
}

TEST(QuoteIndex, EmptyListFindsNothing) {
  QuoteIndex qi = build({});
  for (std::string_view text : {"hello", "", "the"}) {
    auto found = qi.Search(text);
    ASSERT_FALSE(found.ok());
    EXPECT_TRUE(found.status().Is(ErrQuoteNotFound()));
    EXPECT_EQ(found.status().message(), "Quote not found");
  }
}

TEST(QuoteIndex, QueriesOfThePageIndex) {
  QuoteIndex qi = build({
      q("Hello first version", "/clip/dup"),
      q("Well HELLO there, friend", "/clip/hello"),
      q("Goodbye second version", "/clip/dup"),
      q("2020-05-01", "/clip/date"),
      q("The cat sat on the mat", "/clip/cat"),
  });
  struct Case {
    std::string text;
    std::vector<std::string> pages;  // best first; empty: "Quote not found"
  };
  const Case kCases[] = {
      // The later quote of a page replaced the earlier one.
      {"first", {}},
      {"goodbye", {"/clip/dup"}},
      {"version", {"/clip/dup"}},
      // The command word is searched too but matches nothing; hello matches in any case.
      {"/cite Hello", {"/clip/hello"}},
      {"the and of", {}},
      {"", {}},
      {"...", {}},
      // A quote that reads as a date is indexed as a date, not as words.
      {"2020", {}},
      {"05 01", {}},
      {"2020-05-01", {}},
      {"CAT mat", {"/clip/cat"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pagesFound(qi, c.text), c.pages);
    if (c.pages.empty()) {
      EXPECT_TRUE(qi.Search(c.text).status().Is(ErrQuoteNotFound()));
    }
  }
  auto found = qi.Search("goodbye");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)[0].Quote, "Goodbye second version");
  ASSERT_NE(qi.QuoteForPage("/clip/dup"), nullptr);
  EXPECT_EQ(qi.QuoteForPage("/clip/dup")->Quote, "Goodbye second version");
  EXPECT_EQ(qi.Videos.size(), 5u);
}

TEST(QuoteIndex, FifteenMatchesGiveTheTenBestInScoreOrder) {
  // Quote i holds the word and i filler words: the shorter the quote, the higher its score.
  std::vector<Quote> quotes;
  for (int i = 14; i >= 0; --i) {
    std::string text = "needle";
    for (int k = 0; k < i; ++k) text += " filler" + std::to_string(k);
    quotes.push_back(q(text, "/clip/" + std::to_string(i)));
  }
  QuoteIndex qi = build(std::move(quotes));
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back("/clip/" + std::to_string(i));
  EXPECT_EQ(pagesFound(qi, "needle"), want);
}

TEST(QuoteIndex, UnindexableQuoteIsLoggedAndStillMapped) {
  std::string log = captureLog([] {
    QuoteIndex qi = build({q("no page here", ""), q("a page here", "/clip/a")});
    EXPECT_EQ(pagesFound(qi, "page"), std::vector<std::string>{"/clip/a"});
    ASSERT_NE(qi.QuoteForPage(""), nullptr);
    EXPECT_EQ(qi.QuoteForPage("")->Quote, "no page here");
  });
  EXPECT_NE(log.find(" Error indexing no page here\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("a page here"), std::string::npos) << log;
}

// Enough quotes for the indexing threads: every page's last version wins and failures are
// logged in list order.
TEST(QuoteIndex, LargeListKeepsListOrderPerPage) {
  std::vector<Quote> quotes;
  for (int round = 0; round < 4; ++round) {
    for (int p = 0; p < 50; ++p)
      quotes.push_back(q(fmt::format("round{} page{} common", round, p), fmt::format("/p{}", p)));
    quotes.push_back(q(fmt::format("broken{}", round), ""));
  }
  std::optional<QuoteIndex> built;
  std::string log = captureLog([&] { built.emplace(build(quotes)); });
  const QuoteIndex& qi = *built;
  for (int p = 0; p < 50; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(qi.QuoteForPage(fmt::format("/p{}", p))->Quote,
              fmt::format("round3 page{} common", p));
    EXPECT_EQ(pagesFound(qi, fmt::format("page{}", p)),
              std::vector<std::string>{fmt::format("/p{}", p)});
  }
  EXPECT_EQ(pagesFound(qi, "round0 round1 round2"), std::vector<std::string>{});
  EXPECT_EQ(*qi.Engine().DocCount(), 50u);
  size_t b0 = log.find("broken0"), b3 = log.find("broken3");
  ASSERT_NE(b0, std::string::npos) << log;
  ASSERT_NE(b3, std::string::npos) << log;
  EXPECT_LT(b0, log.find("broken1"));
  EXPECT_LT(log.find("broken2"), b3);
}

// The bot's handlers search at once from many threads.
TEST(QuoteIndex, SixtyFourConcurrentSearches) {
  std::vector<Quote> quotes;
  for (int i = 0; i < 40; ++i)
    quotes.push_back(q(fmt::format("quote number{} shared", i), fmt::format("/c/{}", i)));
  QuoteIndex qi = build(std::move(quotes));
  const std::vector<std::string> want = pagesFound(qi, "shared number7");
  ASSERT_EQ(want.size(), 10u);
  ASSERT_EQ(want[0], "/c/7");
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 64; ++t) {
      threads.emplace_back([&] {
        for (int k = 0; k < 5; ++k) {
          if (pagesFound(qi, "shared number7") != want)
            wrong.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

// Pages follow one another without gap or overlap, in the order of one search for all the hits,
// and a page past the last hit is empty rather than an error.
TEST(QuoteIndex, SearchPagesCutOneRanking) {
  std::vector<Quote> quotes;
  for (int i = 0; i < 25; ++i) {
    std::string text = "chat";
    for (int k = 0; k < i % 4; ++k) text += " chat";
    quotes.push_back(q(text + " " + std::to_string(i), "/p" + std::to_string(i)));
  }
  QuoteIndex qi = build(quotes);
  auto all = qi.SearchRequest(NewQuoteSearchRequest("chat", 30));
  ASSERT_TRUE(all.ok()) << all.status();
  ASSERT_EQ(all->Hits.size(), 25u);
  std::vector<std::string> paged;
  for (int from : {0, 10, 20, 30}) {
    SCOPED_TRACE(from);
    auto page = qi.SearchPage("chat", from);
    ASSERT_TRUE(page.ok()) << page.status();
    EXPECT_EQ(page->Total, 25u);
    EXPECT_EQ(page->Quotes.size(), static_cast<size_t>(std::clamp(25 - from, 0, 10)));
    for (const Quote& x : page->Quotes) paged.push_back(x.Page);
  }
  std::vector<std::string> whole;
  for (const auto& hit : all->Hits) whole.push_back(hit.ID);
  EXPECT_EQ(paged, whole);
  auto none = qi.SearchPage("zebra", 0);
  ASSERT_TRUE(none.ok()) << none.status();
  EXPECT_TRUE(none->Quotes.empty());
  EXPECT_EQ(none->Total, 0u);
}

TEST(QueryText, CutAfter4096CodePointsBetweenCodePoints) {
  const std::string a4095(4095, 'a');
  struct Case {
    std::string name, text;
    size_t keptBytes;
  };
  const Case kCases[] = {
      {"short", "hello", 5},
      {"exactly the limit", std::string(4096, 'a'), 4096},
      {"one over", std::string(4097, 'a'), 4096},
      {"two-byte last", a4095 + "\xC3\xA9" + "x", 4097},
      {"four-byte last", a4095 + "\xF0\x9F\x98\x80" + "x", 4099},
      {"4,096 two-byte code points and more",
       [] {
         std::string t;
         for (int i = 0; i < 5000; ++i) t += "\xC3\xA9";
         return t;
       }(),
       8192},
      // An ill-formed sequence is one U+FFFD, its bytes kept together.
      {"ill-formed last", a4095 + "\xE2\x82" + "x", 4097},
      {"stray continuation bytes", a4095 + "\x80\x80", 4096},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutQueryText(c.text), std::string_view(c.text).substr(0, c.keptBytes));
  }
  auto req = NewQuoteSearchRequest(std::string(5000, 'b'));
  auto j = req.ToJSON();
  ASSERT_TRUE(j.ok()) << j.status();
  EXPECT_EQ((*j)["query"]["match"].get<std::string>().size(), 4096u);
}

// Resident memory in KiB.
long rssKiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A text far past the limit answers as its cut does, and what its search held is handed back.
TEST(QuoteIndex, HugeTextIsSearchedAsItsCutAndGivesItsMemoryBack) {
  std::vector<Quote> quotes;
  for (int i = 0; i < 3000; ++i)
    quotes.push_back(q(fmt::format("w{} w{} w{}", i, (i * 7) % 3000, (i * 13) % 3000),
                       fmt::format("/clip/{}", i)));
  quotes.push_back(q("omega", "/clip/omega"));
  QuoteIndex qi = build(quotes);
  std::string huge;
  for (int i = 0; huge.size() < (1 << 20); ++i) huge += fmt::format("w{} ", i % 3000);
  huge += "omega";
  const std::string_view cut = CutQueryText(huge);
  ASSERT_LT(cut.size(), huge.size());

  auto want = qi.SearchPage(cut, 0);
  ASSERT_TRUE(want.ok()) << want.status();
  ASSERT_EQ(want->Quotes.size(), 10u);
  const long before = rssKiB();
  for (int round = 0; round < 5; ++round) {
    auto got = qi.SearchPage(huge, 0);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(got->Quotes, want->Quotes);
    EXPECT_EQ(got->Total, want->Total);
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Each such search frees megabytes (a stream of hit blocks per word); without the release they
  // would stay resident with this thread.
  EXPECT_LT(rssKiB() - before, 2048);
#else
  (void)before;  // the sanitizers' allocators keep freed memory in quarantine
#endif
  // "omega" lies past the cut.
  auto omega = qi.SearchRequest(NewQuoteSearchRequest(huge, 5000));
  ASSERT_TRUE(omega.ok()) << omega.status();
  for (const auto& hit : omega->Hits) EXPECT_NE(hit.ID, "/clip/omega");
}

}  // namespace
}  // namespace app::index

namespace app::index {
namespace {

// Lenient mode finds the quote a phone user means, one imperfection of each kind per row.
TEST(LenientQuoteIndex, FindsTheQuoteMeantPerKind) {
  auto qi = indexQuotes(
      {
          q("Le vieux parapluie de l'élève distrait a survécu à l'orage.", "/fr/parapluie"),
          q("Vous n’auriez pas vu mes pigeons voyageurs ?", "/fr/pigeons"),
          q("Un fromage râpé vaut mieux que deux promesses.", "/fr/fromage"),
          q("Jusqu'à l'infini, et même un peu après le dîner.", "/fr/infini"),
          q("The lighthouse keeper counts every wave twice.", "/en/lighthouse"),
          q("Never lend your umbrella to a dragon.", "/en/dragon"),
          q("These stories of the old harbour belong to the gulls.", "/en/harbour"),
          q("Le chat du voisin dort sur le parapet.", "/fr/chat"),
      },
      base::SearchMode::kLenient);
  ASSERT_TRUE(qi.ok()) << qi.status();
  struct Case {
    std::string_view kind, query, page;
  };
  const Case kCases[] = {
      {"exact", "vieux parapluie", "/fr/parapluie"},
      {"exact", "lighthouse keeper", "/en/lighthouse"},
      {"half-typed last word", "le vieux parapl", "/fr/parapluie"},
      {"half-typed last word", "lend your umbr", "/en/dragon"},
      {"no accents", "eleve distrait", "/fr/parapluie"},
      {"no accents", "apres le diner", "/fr/infini"},
      {"elision dropped", "auriez pas vu", "/fr/pigeons"},
      {"elision dropped", "infini", "/fr/infini"},
      {"plural flipped", "pigeon voyageur", "/fr/pigeons"},
      {"plural flipped", "story of the harbours", "/en/harbour"},
      {"one typo", "fromgae", "/fr/fromage"},
      {"one typo", "lighthouse keeepr", "/en/lighthouse"},
      {"two at once", "frommage rap", "/fr/fromage"},
      {"two at once", "umbrela dragons", "/en/dragon"},
      {"capitals and punctuation", "VOUS N’AURIEZ  PAS VU ?", "/fr/pigeons"},
      {"capitals and punctuation", "Never, LEND... your umbrella!", "/en/dragon"},
      {"stop words only", "sur le", "/fr/chat"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + std::string(c.query));
    std::vector<std::string> pages = pagesFound(*qi, c.query);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.front(), c.page);
  }
  // Nothing to search: no hit, as in exact mode.
  for (std::string_view text : {"", "  ", "?! ..."}) {
    auto found = qi->Search(text);
    ASSERT_FALSE(found.ok());
    EXPECT_TRUE(found.status().Is(ErrQuoteNotFound()));
  }
}

// The lenient fields exist only in a lenient index, and an exact index keeps its one field
// (and "_all") exactly as before.
// Lenient pages pass over the postings that cannot reach the page, yet cut the ranking of one
// search for all the hits as exact mode's do, and their total still tells whether another page
// follows.
TEST(LenientQuoteIndex, PagesPassingOverPostingsCutOneRankingAndTellWhatFollows) {
  std::vector<Quote> quotes;
  for (int i = 0; i < 3000; ++i) {
    std::string text = "the";
    for (int k = 0; k < i % 13; ++k) text += i % 5 == 0 ? " the" : " word";
    quotes.push_back(q(text + " quote " + std::to_string(i), "/p" + std::to_string(i)));
  }
  auto qi = indexQuotes(std::move(quotes), base::SearchMode::kLenient);
  ASSERT_TRUE(qi.ok()) << qi.status();
  bool passedOver = false;  // some page's total fell short: postings were passed over
  for (const char* text : {"the", "the quote", "quote the"}) {
    SCOPED_TRACE(text);
    auto all = qi->SearchRequest(NewQuoteSearchRequest(text, 4000, base::SearchMode::kLenient));
    ASSERT_TRUE(all.ok()) << all.status();
    ASSERT_EQ(all->Total, all->Hits.size());
    const int hits = static_cast<int>(all->Hits.size());
    ASSERT_GT(hits, 1000);
    for (int from : {0, 10, 500, hits - 15, hits - 10, hits - 5}) {
      SCOPED_TRACE(from);
      auto page = qi->SearchPage(text, from);
      ASSERT_TRUE(page.ok()) << page.status();
      ASSERT_EQ(page->Quotes.size(), static_cast<size_t>(std::min(10, hits - from)));
      for (size_t i = 0; i < page->Quotes.size(); ++i)
        EXPECT_EQ(page->Quotes[i].Page, all->Hits[static_cast<size_t>(from) + i].ID);
      EXPECT_LE(page->Total, all->Total);
      passedOver |= page->Total < all->Total;
      EXPECT_EQ(page->Total > from + page->Quotes.size(), from + 10 < hits);
    }
  }
  EXPECT_TRUE(passedOver);
}

TEST(LenientQuoteIndex, ExactModeBuildsNothingOfLenientMode) {
  auto fieldsOf = [](base::SearchMode mode) {
    auto qi = indexQuotes({q("Un fromage râpé", "/p")}, mode);
    EXPECT_TRUE(qi.ok());
    auto fields = qi->Engine().Fields();
    EXPECT_TRUE(fields.ok());
    std::vector<std::string> names = *fields;
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(fieldsOf(base::SearchMode::kExact), (std::vector<std::string>{"", "_all"}));
  EXPECT_EQ(fieldsOf(base::SearchMode::kLenient),
            (std::vector<std::string>{kExactField, kFoldedField}));
}

}  // namespace
}  // namespace app::index
