#include "trovel/config.h"

#include "trovel/builtins/builtins.h"

namespace trovel {

namespace {

configuration* makeConfig() {
  builtins::RegisterBuiltins();
  auto* c = new configuration();
  c->analysisQueue = index::NewAnalysisQueue(kAnalysisWorkers);
  return c;
}

}  // namespace

configuration& Config() {
  // Never destroyed: analysis workers may still be serving an index that outlives main's
  // statics, and joining them at exit would only slow the exit down.
  static configuration* const config = makeConfig();
  return *config;
}

}  // namespace trovel
