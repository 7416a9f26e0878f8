// Analysing one short quote with "standard": time and heap allocations per quote.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "trovel/analysis/analyzer/standard/standard.h"
#include "trovel/analysis/lang/en/stop_words_en.h"
#include "trovel/analysis/token/lowercase/lowercase.h"
#include "trovel/analysis/token/stop/stop.h"
#include "trovel/analysis/tokenizer/unicode/unicode.h"
#include "trovel/registry/cache.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
}  // namespace

// g++ sees the replaced operators inlined and takes malloc/free pairs behind new/delete for a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Every allocation of the binary passes here, so the counter is exact.
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace trovel;

const std::string kQuote =
    "I'm gonna make him an offer he can't refuse. Don't ever take sides against the family!";

void BM_StandardAnalyzeQuote(benchmark::State& state) {
  static std::once_flag once;
  std::call_once(once, [] {
    analysis::tokenizer::unicode::Register();
    analysis::token::lowercase::Register();
    analysis::token::stop::Register();
    analysis::lang::en::Register();
    analysis::analyzer::standard::Register();
  });
  auto cache = registry::NewCache();
  auto analyzer = cache->AnalyzerNamed("standard");
  if (!analyzer) {
    state.SkipWithError(analyzer.status().message().c_str());
    return;
  }
  std::string buf = kQuote;
  size_t tokens = 0;
  {  // warm the thread's break iterator
    buf = kQuote;
    benchmark::DoNotOptimize((*analyzer)->Analyze(std::span<char>(buf)).size());
  }
  uint64_t allocsBefore = gAllocations.load();
  for (auto _ : state) {
    // The analysis rewrites its input, so each round restores the text first (no allocation:
    // the buffer keeps its capacity).
    buf.assign(kQuote);
    analysis::TokenStream s = (*analyzer)->Analyze(std::span<char>(buf));
    tokens = s.size();
    benchmark::DoNotOptimize(s);
  }
  uint64_t allocs = gAllocations.load() - allocsBefore;
  state.counters["allocs_per_quote"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandardAnalyzeQuote);

}  // namespace
