// The process log: standard error, one line per message, "YYYY/MM/DD HH:MM:SS message" in local
// time, a newline added when the message lacks one. One message is always one line: control
// characters in it (outside text such as a quote, a page or a Bot API description may hold any)
// are written as escapes, \n, \r, \t, \xNN and \uNNNN. Safe from any thread: each line goes out in
// one write under a lock, so lines of concurrent handlers never interleave.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace app::base {

// Writes one log line, in one write.
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// For a process about to end at once: writes the line without waiting for the lock, so that a
// line stuck on a full pipe cannot hold up the exit. It may interleave with a line being written.
void LogWithoutLock(std::string_view message);

// Where log lines go; standard error unless a test redirects them. Not for production use.
void SetLogFdForTesting(int fd);

}  // namespace app::base
