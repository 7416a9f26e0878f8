// The engine's process-wide configuration: the component cache, the default component names and
// the analysis queue every index of the process shares. Made once, on first use, after every
// built-in component has been registered.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "trovel/index/analysis_queue.h"
#include "trovel/registry/cache.h"

namespace trovel {

// Fixed once made: Config() hands it out read-only, so any thread may read it and none changes
// it. (The components in Cache and the queue are themselves safe to use from any thread.)
struct configuration {
  std::unique_ptr<registry::Cache> Cache = registry::NewCache();
  std::string DefaultHighlighter = "html";
  // The persistent store, which this program never opens.
  std::string DefaultKVStore = "boltdb";
  std::string DefaultMemKVStore = "gtreap";
  std::string DefaultIndexType = "upside_down";
  // Shared by every index of the process; its workers live until the process ends.
  std::unique_ptr<index::AnalysisQueue> analysisQueue;
};

// Number of analysis workers the configuration starts.
inline constexpr int kAnalysisWorkers = 4;

// The configuration, made (with RegisterBuiltins run first) on the first call from any thread.
const configuration& Config();

// Searches slower than this are logged to the facade log; 0 (the default) turns the log off.
// The one engine setting that may change while searches run: any thread may set it at any time,
// and each search reads it once, when it ends.
void SetSlowSearchLogThreshold(std::chrono::nanoseconds threshold);
std::chrono::nanoseconds SlowSearchLogThreshold();

}  // namespace trovel
