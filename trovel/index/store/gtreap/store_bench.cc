// Batch insert, Get and prefix iteration over the "gtreap" store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "trovel/index/store/gtreap/store.h"

namespace trovel::index::store::gtreap {
namespace {

// Keys shaped like term rows: a kind byte, a term, a separator and a document ID.
std::string keyOf(int i) {
  char buf[48];
  std::snprintf(buf, sizeof buf,
                "tterm%04d\xff"
                "doc%07d",
                i % 1000, i);
  return buf;
}

std::vector<std::string> keys(int n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(keyOf(i * 7919 % n));  // shuffled order
  return out;
}

std::unique_ptr<KVStore> filled(const std::vector<std::string>& ks) {
  auto store = std::move(*New(nullptr, ConfigMap{{"path", ""}}));
  auto writer = std::move(*store->Writer());
  auto batch = writer->NewBatch();
  for (const std::string& k : ks) batch->Set(k, "0123456789abcdef");
  (void)writer->ExecuteBatch(*batch);
  return store;
}

constexpr int kRows = 100000;

void BM_BatchInsert(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  for (auto _ : state) {
    auto store = std::move(*New(nullptr, ConfigMap{{"path", ""}}));
    auto writer = std::move(*store->Writer());
    auto batch = writer->NewBatch();
    for (const std::string& k : ks) batch->Set(k, "0123456789abcdef");
    benchmark::DoNotOptimize(writer->ExecuteBatch(*batch));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BatchInsert)->Unit(benchmark::kMillisecond);

// A bulk load as the index writer runs it: batches of 5,000 rows sorted by key, each row of a
// different posting list, into a growing store (300,000 rows in all), then Freeze.
void BM_SortedBatchLoad(benchmark::State& state) {
  constexpr int kBatches = 60;
  constexpr int kPerBatch = 5000;
  std::vector<std::vector<std::string>> batches(kBatches);
  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < kPerBatch; ++i) {
      char buf[48];
      std::snprintf(buf, sizeof buf,
                    "tterm%05d\xff"
                    "doc%07d",
                    (i * 7919 + b) % 20000, b * kPerBatch + i);
      batches[b].push_back(buf);
    }
    std::sort(batches[b].begin(), batches[b].end());
  }
  for (auto _ : state) {
    auto store = std::move(*New(nullptr, ConfigMap{{"path", ""}}));
    auto writer = std::move(*store->Writer());
    for (const auto& keys : batches) {
      auto batch = writer->NewBatch();
      for (const std::string& k : keys) batch->Set(k, "0123456789");
      benchmark::DoNotOptimize(writer->ExecuteBatch(*batch));
    }
    static_cast<Store&>(*store).Freeze();
  }
  state.SetItemsProcessed(state.iterations() * kBatches * kPerBatch);
}
BENCHMARK(BM_SortedBatchLoad)->Unit(benchmark::kMillisecond);

// The same batch while a reader holds the previous root: every touched path is copied.
void BM_BatchInsertBesideReader(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  auto store = filled(ks);
  auto writer = std::move(*store->Writer());
  for (auto _ : state) {
    auto reader = std::move(*store->Reader());
    auto batch = writer->NewBatch();
    for (const std::string& k : ks) batch->Set(k, "fedcba9876543210");
    benchmark::DoNotOptimize(writer->ExecuteBatch(*batch));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BatchInsertBesideReader)->Unit(benchmark::kMillisecond);

void BM_Get(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  auto store = filled(ks);
  auto reader = std::move(*store->Reader());
  size_t i = 0;
  for (auto _ : state) {
    auto v = reader->Get(ks[i]);
    benchmark::DoNotOptimize(v);
    i = (i + 1) % ks.size();
  }
}
BENCHMARK(BM_Get);

// One posting list of 100 rows per term: open a prefix iterator and walk it.
void BM_PrefixIterate(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  auto store = filled(ks);
  auto reader = std::move(*store->Reader());
  int term = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "tterm%04d\xff", term);
    auto it = reader->PrefixIterator(prefix);
    for (; it->Valid(); it->Next()) bytes += it->Key().size() + it->Value().size();
    term = (term + 1) % 1000;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * (kRows / 1000));
}
BENCHMARK(BM_PrefixIterate);

// BM_PrefixIterate over the frozen table.
void BM_PrefixIterateFrozen(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  auto store = filled(ks);
  static_cast<Store&>(*store).Freeze();
  auto reader = std::move(*store->Reader());
  int term = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "tterm%04d\xff", term);
    auto it = reader->PrefixIterator(prefix);
    for (; it->Valid(); it->Next()) bytes += it->Key().size() + it->Value().size();
    term = (term + 1) % 1000;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * (kRows / 1000));
}
BENCHMARK(BM_PrefixIterateFrozen);

// A conjunction's pattern on one posting list: open it, then seek forward by a few documents
// at a time. Arg 1: frozen.
void BM_PrefixSeek(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  auto store = filled(ks);
  if (state.range(0) == 1)
    static_cast<Store&>(*store).Freeze();
  auto reader = std::move(*store->Reader());
  int term = 0;
  size_t found = 0;
  for (auto _ : state) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "tterm%04d\xff", term);
    auto it = reader->PrefixIterator(prefix);
    for (int doc = term; it->Valid(); doc += 3000) {
      char target[48];
      std::snprintf(target, sizeof target,
                    "tterm%04d\xff"
                    "doc%07d",
                    term, doc);
      it->Seek(target);
      found += it->Valid();
    }
    term = (term + 1) % 1000;
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_PrefixSeek)->Arg(0)->Arg(1);

// Freezing 100,000 rows set in random order; reports the frozen table's bytes per row.
void BM_Freeze(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = filled(ks);
    state.ResumeTiming();
    static_cast<Store&>(*store).Freeze();
    bytes = static_cast<Store&>(*store).Stats().frozenBytes;
  }
  state.counters["bytes_per_row"] = static_cast<double>(bytes) / kRows;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Freeze)->Unit(benchmark::kMillisecond);

// A full scan: nanoseconds per item without the per-iterator set-up.
void BM_FullScan(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  auto store = filled(ks);
  auto reader = std::move(*store->Reader());
  for (auto _ : state) {
    size_t bytes = 0;
    auto it = reader->PrefixIterator("t");
    for (; it->Valid(); it->Next()) bytes += it->Key().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMicrosecond);

// The same scan over a store filled in key order, whose nodes the allocator laid out in that
// order: the gap to BM_FullScan is the cost of scattered nodes.
void BM_FullScanSortedFill(benchmark::State& state) {
  std::vector<std::string> ks = keys(kRows);
  std::sort(ks.begin(), ks.end());
  auto store = filled(ks);
  auto reader = std::move(*store->Reader());
  for (auto _ : state) {
    size_t bytes = 0;
    auto it = reader->PrefixIterator("t");
    for (; it->Valid(); it->Next()) bytes += it->Key().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FullScanSortedFill)->Unit(benchmark::kMicrosecond);

// The entries of BM_FullScan after Store::Freeze.
void BM_FullScanFrozen(benchmark::State& state) {
  auto store = filled(keys(kRows));
  static_cast<Store&>(*store).Freeze();
  auto reader = std::move(*store->Reader());
  for (auto _ : state) {
    size_t bytes = 0;
    auto it = reader->PrefixIterator("t");
    for (; it->Valid(); it->Next()) bytes += it->Key().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FullScanFrozen)->Unit(benchmark::kMicrosecond);

void BM_GetFrozen(benchmark::State& state) {
  const std::vector<std::string> ks = keys(kRows);
  auto store = filled(ks);
  static_cast<Store&>(*store).Freeze();
  auto reader = std::move(*store->Reader());
  size_t i = 0;
  for (auto _ : state) {
    auto v = reader->Get(ks[i]);
    benchmark::DoNotOptimize(v);
    i = (i + 1) % ks.size();
  }
}
BENCHMARK(BM_GetFrozen);

}  // namespace
}  // namespace trovel::index::store::gtreap
