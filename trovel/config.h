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

// Fixed once made: the fields are read by any thread and changed by none, except that a program
// or test may set SlowSearchLogThreshold before its first search.
struct configuration {
  std::unique_ptr<registry::Cache> Cache = registry::NewCache();
  std::string DefaultHighlighter = "html";
  // The persistent store, which this program never opens.
  std::string DefaultKVStore = "boltdb";
  std::string DefaultMemKVStore = "gtreap";
  std::string DefaultIndexType = "upside_down";
  // Searches slower than this are logged to the facade log; 0 turns the log off.
  std::chrono::nanoseconds SlowSearchLogThreshold{0};
  // Shared by every index of the process; its workers live until the process ends.
  std::unique_ptr<index::AnalysisQueue> analysisQueue;
};

// Number of analysis workers the configuration starts.
inline constexpr int kAnalysisWorkers = 4;

// The configuration, made (with RegisterBuiltins run first) on the first call from any thread.
configuration& Config();

}  // namespace trovel
