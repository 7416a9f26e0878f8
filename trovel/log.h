// The facade's log. Lines go to a sink that discards them unless a program or test installs
// another; the engine never writes to the process's standard streams.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "trovel/base/logger.h"

namespace trovel {

// Replaces the sink (an empty function restores the discarding one). Safe from any thread; the
// sink is called under the log's lock.
void SetLogSink(LogSink sink);

void logLine(std::string_view line);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace trovel
