// The process log: standard error, one line per message, "YYYY/MM/DD HH:MM:SS message" in local
// time, a newline added when the message lacks one. Safe from any thread: each line goes out in
// one write under a lock, so lines of concurrent handlers never interleave.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace app::base {

// Writes one log line (or several, if the message holds newlines, but in one write).
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Where log lines go; standard error unless a test redirects them. Not for production use.
void SetLogFdForTesting(int fd);

}  // namespace app::base
