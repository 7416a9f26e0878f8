#include "trovel/log.h"

#include <mutex>

namespace trovel {

namespace {

struct LogState {
  std::mutex mu;  // guards sink; held while the sink runs
  LogSink sink;
};

LogState& state() {
  static LogState s;
  return s;
}

}  // namespace

void SetLogSink(LogSink sink) {
  LogState& s = state();
  std::scoped_lock lock(s.mu);
  s.sink = std::move(sink);
}

void logLine(std::string_view line) {
  LogState& s = state();
  std::scoped_lock lock(s.mu);
  if (s.sink)
    s.sink(line);
}

}  // namespace trovel
