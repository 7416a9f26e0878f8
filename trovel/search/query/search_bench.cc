// Search hot paths over an in-memory reader: a three-term disjunction drained into the top ten,
// the same through a match query (analysis included), and collecting 10,000 hits.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "trovel/builtins/builtins.h"
#include "trovel/search/collector/topn_collector.h"
#include "trovel/search/query/queries.h"
#include "trovel/search/searcher/disjunction_searcher.h"
#include "trovel/search/searcher/term_searcher.h"
#include "trovel/search/testing_index_reader.h"

namespace trovel::search {
namespace {

using testing::FakeIndexReader;
using testing::FakePosting;

constexpr int kDocs = 10000;

// Three terms over kDocs documents: "cat" in every 2nd, "dog" in every 3rd, "eel" in every 5th.
std::unique_ptr<FakeIndexReader> threeTermIndex() {
  auto r = std::make_unique<FakeIndexReader>(kDocs);
  const std::pair<const char*, int> kTerms[] = {{"cat", 2}, {"dog", 3}, {"eel", 5}};
  for (auto [term, every] : kTerms) {
    std::vector<FakePosting> postings;
    // Zero-padded names sort in the same order as the numbers. The two values after the name vary
    // with d: document 4 gets 1 + 4 % 3 = 2 and 1.0 / (1 + 4 % 7) = 0.2. For "dog" d is a multiple
    // of 3, so the first of them stays 1.
    for (int d = 0; d < kDocs; d += every)
      postings.emplace_back(fmt::format("quote/{:06}", d), 1 + d % 3, 1.0 / (1 + d % 7));
    r->Add("_all", term, std::move(postings));
  }
  return r;
}

// Building the index is not timed, but opening the searchers is: the children are moved into the
// disjunction, which is drained once, so each iteration needs a new set.
void BM_Disjunction3Terms(benchmark::State& state) {
  auto r = threeTermIndex();
  for (auto _ : state) {
    std::vector<std::unique_ptr<Searcher>> children;
    for (const char* t : {"cat", "dog", "eel"})
      children.push_back(std::move(searcher::NewTermSearcherBytes(*r, t, "_all", 1.0, {})).value());
    auto s = std::move(searcher::NewDisjunctionSearcher(*r, std::move(children), 1, {})).value();
    collector::TopNCollector c(10, 0, SortOrder::ScoreDescending());
    if (!c.Collect(Context::Background(), *s, *r).ok())
      state.SkipWithError("collect failed");
    benchmark::DoNotOptimize(c.Results().data());
    (void)s->Close();
  }
  // Counts postings, 5000 + 3333 + 2000 = 10,333 an iteration, so a document holding two of the
  // terms counts twice.
  state.SetItemsProcessed(state.iterations() * (kDocs / 2 + kDocs / 3 + kDocs / 5));
}
BENCHMARK(BM_Disjunction3Terms);

void BM_MatchQuery3Words(benchmark::State& state) {
  builtins::RegisterBuiltins();
  auto r = threeTermIndex();
  auto m = mapping::NewIndexMapping();
  query::MatchQuery q("The cat, the dog and the eel");
  // Index, mapping and query are made once; the loop times q.Searcher, which builds the searcher
  // tree from the text, and then the collecting.
  for (auto _ : state) {
    auto s = std::move(q.Searcher(*r, *m, {})).value();
    collector::TopNCollector c(10, 0, SortOrder::ScoreDescending());
    if (!c.Collect(Context::Background(), *s, *r).ok())
      state.SkipWithError("collect failed");
    benchmark::DoNotOptimize(c.Results().data());
    (void)s->Close();
  }
}
BENCHMARK(BM_MatchQuery3Words);

// Emits n hits with varied scores, reusing the pool like a real leaf.
class CountingSearcher final : public Searcher {
 public:
  // IDs are formatted ahead, so Next only copies bytes while the clock runs.
  explicit CountingSearcher(int n) : n_(n) {
    for (int i = 0; i < n; ++i) ids_.push_back(fmt::format("quote/{:06}", i));
  }
  void Rewind() { pos_ = 0; }
  Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view) override {
    return Next(ctx);
  }
  Result<void> Close() override { return {}; }
  uint64_t Count() const override { return n_; }
  // Next takes one match per call and keeps no hold of it.
  size_t DocumentMatchPoolSize() const override { return 1; }
  int Min() const override { return 0; }
  Result<DocumentMatch*> Next(SearchContext& ctx) override {
    if (pos_ >= n_)
      return nullptr;
    DocumentMatch* d = ctx.DocumentMatchPool->Get();
    // Appending relies on the pool handing out the match with an empty ID.
    d->IndexInternalID.append(ids_[pos_]);
    // 7919 and 1000 share no factor, so 1000 positions in a row give each score from 0 to 999
    // once: 0, 919, 838 and so on. Over 10,000 hits each score comes ten times, which gives the
    // collector ties. The product fits a 32-bit int up to position 271,181.
    d->Score = static_cast<double>((pos_ * 7919) % 1000);
    ++pos_;
    return d;
  }
  void SetQueryNorm(double) override {}
  size_t Size() const override { return 0; }
  double Weight() const override { return 0; }
  std::string Describe() const override { return "counting"; }

 private:
  int n_;
  int pos_ = 0;
  std::vector<std::string> ids_;
};

void BM_Collect10000(benchmark::State& state) {
  FakeIndexReader r(kDocs);
  CountingSearcher s(kDocs);
  size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // The iterations share one searcher; without the rewind, those after the first would collect
    // nothing.
    s.Rewind();
    collector::TopNCollector c(size, 0, SortOrder::ScoreDescending());
    if (!c.Collect(Context::Background(), s, r).ok())
      state.SkipWithError("collect failed");
    benchmark::DoNotOptimize(c.Results().data());
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_Collect10000)->Arg(10)->Arg(100);

}  // namespace
}  // namespace trovel::search
