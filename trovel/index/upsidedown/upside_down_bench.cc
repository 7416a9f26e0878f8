// Indexing short quotes through the whole writer (analysis queue, rows, batches) and scanning
// the postings of a frequent term.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "trovel/builtins/builtins.h"
#include "trovel/document/document.h"
#include "trovel/index/upsidedown/index_reader.h"
#include "trovel/index/upsidedown/upside_down.h"
#include "trovel/registry/cache.h"

namespace trovel::index::upsidedown {
namespace {

// Sixty-two distinct words, each drawn with equal chance. With 4 to 11 words a text, a given word
// such as "talking" turns up in roughly one text in nine, which makes it a frequent term to scan.
const char* const kWords[] = {
    "you",    "talking",    "to",      "me",          "here",    "johnny",  "may",     "the",
    "force",  "be",         "with",    "i",           "ll",      "back",    "there",   "no",
    "place",  "like",       "home",    "shaken",      "not",     "stirred", "houston", "we",
    "have",   "a",          "problem", "frankly",     "my",      "dear",    "don",     "t",
    "give",   "damn",       "keep",    "your",        "friends", "close",   "but",     "enemies",
    "closer", "show",       "money",   "say",         "hello",   "little",  "friend",  "what",
    "we've",  "got",        "failure", "communicate", "love",    "means",   "never",   "having",
    "sorry",  "elementary", "watson",  "bond",        "james",   "run"};

std::vector<std::string> quotes(size_t n) {
  // The seed is fixed and the draws use % on the raw mt19937 output, whose sequence the C++
  // standard fixes. The benchmarks thus index the same texts on each run, and their figures can be
  // compared.
  std::mt19937 rng(42);
  std::vector<std::string> out;
  out.reserve(n);
  const size_t nw = sizeof(kWords) / sizeof(kWords[0]);
  for (size_t i = 0; i < n; ++i) {
    std::string q;
    const size_t len = 4 + rng() % 8;
    for (size_t j = 0; j < len; ++j) {
      if (j)
        q += ' ';
      q += kWords[rng() % nw];
    }
    out.push_back(std::move(q));
  }
  return out;
}

// Null when the name does not resolve. The static cache keeps the analyzer shared between
// benchmarks, while RegisterBuiltins runs on each call and so has to bear being repeated.
std::shared_ptr<const analysis::Analyzer> standard() {
  builtins::RegisterBuiltins();
  static auto cache = registry::NewCache();
  auto a = cache->AnalyzerNamed("standard");
  return a ? *a : nullptr;
}

// The text goes in under the empty field name, and the composite "_all" indexes its terms a second
// time, so a distinct term of a quote costs two postings. IDs sort as bytes: "/clip/10" comes
// before "/clip/2".
std::unique_ptr<document::Document> quoteDoc(size_t i, const std::string& text,
                                             const std::shared_ptr<const analysis::Analyzer>& a) {
  auto d = std::make_unique<document::Document>("/clip/" + std::to_string(i));
  d->AddField(document::NewTextFieldCustom("", {}, text,
                                           document::OptionIndexed | document::OptionStore, a));
  d->AddField(document::NewCompositeField("_all", true, {}, {"_id"}));
  return d;
}

// One caller, which waits for each Update before making the next document. Texts and analyzer are
// prepared outside the timed loop; making each document and destroying the index at the end of the
// iteration are inside it.
void BM_IndexQuotes(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto texts = quotes(n);
  auto a = standard();
  AnalysisQueue queue(4);
  for (auto _ : state) {
    UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, &queue);
    if (!idx.Open().ok())
      state.SkipWithError("open failed");
    for (size_t i = 0; i < n; ++i) {
      auto d = quoteDoc(i, texts[i], a);
      if (!idx.Update(*d).ok())
        state.SkipWithError("update failed");
    }
  }
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time is needed because analysis runs on the queue's threads: by default the library counts
// the CPU time of the benchmark's own thread and would miss that work. The docs_per_s rate is
// divided by the same clock.
BENCHMARK(BM_IndexQuotes)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same with several writer threads sharing the queue, as a bulk loader would.
void BM_IndexQuotesParallel(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto texts = quotes(n);
  auto a = standard();
  AnalysisQueue queue(4);
  for (auto _ : state) {
    UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, &queue);
    if (!idx.Open().ok())
      state.SkipWithError("open failed");
    std::vector<std::thread> ts;
    for (size_t t = 0; t < 4; ++t) {
      ts.emplace_back([&, t] {
        // Thread t takes documents t, t + 4, t + 8 and so on. Each document goes to exactly one
        // thread and no two threads write the same ID.
        for (size_t i = t; i < n; i += 4) {
          auto d = quoteDoc(i, texts[i], a);
          (void)idx.Update(*d);
        }
      });
    }
    // The threads hold references to idx and texts, so they must be joined before the iteration
    // ends and idx is destroyed.
    for (auto& t : ts) t.join();
  }
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IndexQuotesParallel)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Resident set size in bytes, from /proc/self/status (0 where it cannot be read).
double residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // For a line "VmRSS:  2048 kB", substr(6) drops the label, stod skips the blanks and stops at
    // the unit, and 2048 * 1024 gives 2097152 bytes.
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

// The bulk path the quote index takes: documents made and analysed by the workers a chunk at a
// time, written in order. Also reports what the finished index holds: term frequency rows
// (postings), their key and value bytes, every row's bytes, and the growth of the resident set
// per posting while the index was built (everything the index keeps, store nodes included).
void BM_IndexQuotesBulk(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto texts = quotes(n);
  auto a = standard();
  AnalysisQueue queue(4);
  double rssGrowth = 0;
  double writeSeconds = 0;  // the writer's busy time, waits for analysis aside
  uint64_t postings = 0, postingKeyBytes = 0, postingValueBytes = 0, rows = 0, rowBytes = 0;
  for (auto _ : state) {
    // Taken after the texts, analyzer and queue exist, so that their memory does not count as
    // growth of the index.
    const double before = residentBytes();
    UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, &queue);
    if (!idx.Open().ok())
      state.SkipWithError("open failed");
    // This runs on the analysis workers, several at a time, so it may only read texts and the
    // analyzer. The position i alone decides the ID and the text.
    const std::vector<Status> st = idx.UpdateBulk(n, [&](size_t i, document::Document& doc) {
      doc = std::move(*quoteDoc(i, texts[i], a));
      return Status();
    });
    for (const Status& s : st) {
      if (!s.ok())
        state.SkipWithError("update failed");
    }
    state.PauseTiming();
    // Memory and writer time must be read before RowReader is called: that call writes out the
    // rows which until then only the segment holds, and the resident set would grow by them.
    rssGrowth = residentBytes() - before;
    writeSeconds = static_cast<double>(idx.stats().indexTime.load()) / 1e9;
    auto r = idx.RowReader();
    auto& kvr = (*r)->kvreader();
    // Reset on each iteration, so the counters describe the last index built and not a sum over
    // iterations.
    postings = postingKeyBytes = postingValueBytes = rows = rowBytes = 0;
    auto it = kvr.RangeIterator(std::nullopt, std::nullopt);
    for (; it->Valid(); it->Next()) {
      ++rows;
      rowBytes += it->Key().size() + it->Value().size();
      if (it->Key()[0] == kTermFrequencyPrefix) {
        ++postings;
        postingKeyBytes += it->Key().size();
        postingValueBytes += it->Value().size();
      }
    }
    (void)it->Close();
    (void)(*r)->Close();
    // The index is destroyed after this point, so its teardown is part of the measured time.
    state.ResumeTiming();
  }
  // Spreads a total over the postings; gives 0 instead of dividing by zero when the index holds
  // none.
  const auto per = [&](double v) { return postings ? v / static_cast<double>(postings) : 0.0; };
  state.counters["docs_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["postings"] = static_cast<double>(postings);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["posting_key_B"] = per(static_cast<double>(postingKeyBytes));
  state.counters["posting_value_B"] = per(static_cast<double>(postingValueBytes));
  state.counters["row_bytes_per_posting"] = per(static_cast<double>(rowBytes));
  state.counters["rss_per_posting"] = per(rssGrowth);
  state.counters["write_s"] = writeSeconds;
}
BENCHMARK(BM_IndexQuotesBulk)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The index is filled once, outside the timed loop, with a null queue so that analysis runs on
// this thread. Filling it by Update and not by a bulk load means that Reader hands out the row
// reader, so this measures scanning rows and not a segment.
void BM_ScanPostings(benchmark::State& state) {
  const size_t n = 100000;
  const auto texts = quotes(n);
  auto a = standard();
  UpsideDownCouch idx("gtreap", ConfigMap{{"path", ""}}, nullptr);
  (void)idx.Open();
  for (size_t i = 0; i < n; ++i) {
    auto d = quoteDoc(i, texts[i], a);
    (void)idx.Update(*d);
  }
  auto r = idx.Reader();
  uint64_t postings = 0;
  TermFieldDoc d;
  for (auto _ : state) {
    auto tfr = (*r)->TermFieldReader("talking", "_all", true, true, false);
    for (;;) {
      // One TermFieldDoc serves the whole scan, so the ID of the posting before is emptied first.
      // An error and the end of the postings both stop the loop below.
      d.ID.clear();
      auto p = (*tfr)->Next(&d);
      if (!p || !*p)
        break;
      ++postings;
    }
    (void)(*tfr)->Close();
  }
  state.counters["postings"] =
      static_cast<double>(postings) / static_cast<double>(state.iterations());
  // The rate is inverted, so the raw value is seconds per posting: 2000000 postings in 0.05 s give
  // 2.5e-8, which the console shows with the suffix n, as 25n.
  state.counters["ns_per_posting"] = benchmark::Counter(
      static_cast<double>(postings), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)(*r)->Close();
}
BENCHMARK(BM_ScanPostings)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace trovel::index::upsidedown
