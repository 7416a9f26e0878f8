/*
 * Holds one process-wide logger, built on first use, that both functions below share.
 */
#include "trovel/log.h"

#include <utility>

namespace trovel {

namespace {

Logger& facadeLog() {
  static Logger log("");
  return log;
}

}  // namespace

void SetLogSink(LogSink sink) { facadeLog().SetSink(std::move(sink)); }

void logLine(std::string_view line) { facadeLog().Write(line); }

}  // namespace trovel
