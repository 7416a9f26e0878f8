#include "trovel/config.h"

#include <atomic>
#include <cstdint>

#include "trovel/builtins/builtins.h"

namespace trovel {

namespace {

// In nanoseconds; relaxed, since nothing else is published through it.
std::atomic<int64_t> slowSearchLogThreshold{0};

configuration* makeConfig() {
  builtins::RegisterBuiltins();
  auto* c = new configuration();
  c->analysisQueue = index::NewAnalysisQueue(kAnalysisWorkers);
  return c;
}

}  // namespace

const configuration& Config() {
  // Never destroyed: analysis workers may still be serving an index that outlives main's
  // statics, and joining them at exit would only slow the exit down.
  static configuration* const config = makeConfig();
  return *config;
}

void SetSlowSearchLogThreshold(std::chrono::nanoseconds threshold) {
  slowSearchLogThreshold.store(threshold.count(), std::memory_order_relaxed);
}

std::chrono::nanoseconds SlowSearchLogThreshold() {
  return std::chrono::nanoseconds(slowSearchLogThreshold.load(std::memory_order_relaxed));
}

}  // namespace trovel
