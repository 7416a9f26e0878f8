// Posting iteration over a frozen "gtreap" store: one posting at a time through Next, and in
// batches through NextBatch, over a term found in every one of 20,000 documents.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <mutex>

#include "trovel/analysis/space_tokenizer_testing.h"
#include "trovel/document/document.h"
#include "trovel/index/store/gtreap/store.h"
#include "trovel/index/upsidedown/index_reader.h"
#include "trovel/index/upsidedown/upside_down.h"
#include "trovel/registry/registry.h"

namespace trovel::index::upsidedown {
namespace {

// Doubles as the item count of one full scan: "common" is in the text of each document, so every
// iteration reads kDocs postings and SetItemsProcessed can multiply by it.
constexpr int kDocs = 20000;

using analysis::testing::SpaceTokenizer;

// The store of the last index made over "bench_gtreap", so the bench can freeze it.
store::gtreap::Store* gBenchStore = nullptr;

// An index of kDocs documents, frozen; built once.
UpsideDownCouch& benchIndex() {
  static std::unique_ptr<UpsideDownCouch> idx;
  static std::once_flag once;
  // Both benchmarks call this before their timed loop, so whichever runs first pays for the build
  // outside its measurement and the other finds the index ready.
  std::call_once(once, [] {
    store::gtreap::Register();
    Register();
    // Moving the unique_ptr hands over ownership but leaves the store at the same address, so the
    // raw pointer stays usable while the index keeps the store.
    registry::RegisterKVStore("bench_gtreap", [](const store::MergeOperator* mo, const ConfigMap&) {
      auto s = std::make_unique<store::gtreap::Store>(mo);
      gBenchStore = s.get();
      return Result<std::unique_ptr<store::KVStore>>(std::move(s));
    });
    auto made = NewUpsideDownCouch("bench_gtreap", ConfigMap{{"path", ""}}, nullptr);
    idx.reset(static_cast<UpsideDownCouch*>(made->release()));
    (void)idx->Open();
    auto analyzer = std::make_shared<const analysis::Analyzer>(
        std::vector<std::shared_ptr<const analysis::CharFilter>>{},
        std::make_shared<const SpaceTokenizer>(),
        std::vector<std::shared_ptr<const analysis::TokenFilter>>{});
    for (int d = 0; d < kDocs; ++d) {
      std::string text = "common";
      // Frequencies run from 1 to 4 and lengths from 1 to 10 tokens. Document 5 gets one extra
      // "common" and five fillers: frequency 2 in 7 tokens.
      for (int k = d % 4; k > 0; --k) text += " common";
      for (int k = d % 7; k > 0; --k) text += " filler";
      auto doc = std::make_unique<document::Document>(fmt::format("{}", d));
      doc->AddField(
          document::NewTextFieldCustom("f", {}, text, document::IndexingOptions(3), analyzer));
      (void)idx->Update(*doc);
    }
    // Comes after the last Update, so the scans read all the rows in the frozen layout.
    gBenchStore->Freeze();
  });
  return *idx;
}

void BM_PostingsNext(benchmark::State& state) {
  auto r = std::move(benchIndex().Reader()).value();
  for (auto _ : state) {
    // Opened inside the timed loop in both benchmarks, so the cost of making and closing a reader
    // weighs equally on them.
    auto tfr = std::move(r->TermFieldReader("common", "f", true, true, false)).value();
    TermFieldDoc d;
    uint64_t sum = 0;
    for (;;) {
      d.Reset();
      auto p = tfr->Next(&d);
      // A null posting is the normal end of the list; an error ends the scan too.
      if (!p || *p == nullptr)
        break;
      sum += d.Freq;
    }
    benchmark::DoNotOptimize(sum);
    (void)tfr->Close();
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
  (void)r->Close();
}
BENCHMARK(BM_PostingsNext);

void BM_PostingsBatch(benchmark::State& state) {
  auto r = std::move(benchIndex().Reader()).value();
  TermFieldDocBatch b;
  for (auto _ : state) {
    auto tfr = std::move(r->TermFieldReader("common", "f", true, true, false)).value();
    uint64_t sum = 0;
    for (;;) {
      auto n = tfr->NextBatch(b);
      // Zero postings marks the end. Only the first *n entries belong to this batch, as `b` is
      // refilled by each call.
      if (!n || *n == 0)
        break;
      for (size_t i = 0; i < *n; ++i) sum += b.Freq[i];
    }
    benchmark::DoNotOptimize(sum);
    (void)tfr->Close();
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
  (void)r->Close();
}
BENCHMARK(BM_PostingsBatch);

}  // namespace
}  // namespace trovel::index::upsidedown
