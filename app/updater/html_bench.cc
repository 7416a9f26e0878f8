// Cost of reading a listing page of about 10 MiB (the crawler's body limit) the way the updater
// does: parse, then one quote per "div.thumb" from its first img and a. Hostile nestings must
// stay within a few seconds; the ordinary page shows the linear cost.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/updater/html.h"

namespace app::updater {
namespace {

constexpr size_t kPageBytes = 10 * 1024 * 1024;

std::string repeatTo(std::string_view unit, std::string_view tail = "") {
  std::string out;
  out.reserve(kPageBytes + tail.size());
  while (out.size() + unit.size() + tail.size() <= kPageBytes) out.append(unit);
  out.append(tail);
  return out;
}

void extract(benchmark::State& state, const std::string& page) {
  auto thumb = Selector::Parse("div.thumb");
  size_t blocks = 0;
  for (auto _ : state) {
    HTMLDocument doc(page);
    std::vector<std::string> fields;
    doc.ForEach(*thumb, [&](const HTMLElement& e) {
      fields.push_back(e.ChildAttr("img", "alt"));
      fields.push_back(e.ChildAttr("img", "data-original"));
      fields.push_back(e.ChildAttr("a", "href"));
    });
    blocks = fields.size() / 3;
    benchmark::DoNotOptimize(fields.data());
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_OrdinaryBlocks(benchmark::State& state) {
  extract(state, repeatTo("<div class=thumb><a href=/q/1><img alt='a quote' "
                          "data-original=/t/1.jpg></a></div>\n"));
}
void BM_NestedBlocks(benchmark::State& state) {
  extract(state, repeatTo("<div class=thumb>", "<img alt=x>"));
}
void BM_ReopenedFormatting(benchmark::State& state) {
  extract(state, repeatTo("<div class=thumb><b></div>x"));
}
void BM_IgnoredEndTags(benchmark::State& state) {
  extract(state, repeatTo("<div class=thumb><table></div></table>"));
}
void BM_NestedInlines(benchmark::State& state) { extract(state, repeatTo("<span><b><i>")); }
// Many open cells, each holding formatting elements, then formatting opened and closed.
void BM_CellsThenFormatting(benchmark::State& state) {
  std::string cells;
  for (int i = 0; i < 300; ++i) {
    cells += "<table><td>";
    for (int k = 0; k < 40; ++k) cells += "<b id=" + std::to_string(k) + ">";
  }
  extract(state, cells + repeatTo("<i>x</i><div class=thumb><b></div>"));
}

BENCHMARK(BM_OrdinaryBlocks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NestedBlocks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReopenedFormatting)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IgnoredEndTags)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NestedInlines)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CellsThenFormatting)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace app::updater
