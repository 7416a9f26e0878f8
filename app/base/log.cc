#include "app/base/log.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

namespace app::base {
namespace {

// Serialises writes, so a line is never split by another. The descriptor is atomic only for
// LogWithoutLock, which reads it without the lock.
std::mutex logMutex;
std::atomic<int> logFd{STDERR_FILENO};

std::string linePrefix() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;  // Nowhere left to report a failing log.
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Messages carry outside text (quotes, pages, URLs, Bot API descriptions), which must not be able
// to start a line of its own that reads like another event, or send a terminal escape sequence.
// So every control character but the message's final newline is written as an escape: \n, \r,
// \t, other C0 characters and DEL as \xNN, C1 characters and the line and paragraph separators
// U+2028 and U+2029 as \uNNNN. Everything else, invalid UTF-8 included, goes out as it is.
void appendEscaped(std::string& line, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      line += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      line += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      line += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
}

std::string formatLine(std::string_view message) {
  std::string line = linePrefix();
  if (!message.empty() && message.back() == '\n')
    message.remove_suffix(1);
  appendEscaped(line, message);
  line += '\n';
  return line;
}

}  // namespace

void Log(std::string_view message) {
  std::string line = formatLine(message);
  std::scoped_lock lock(logMutex);
  writeAll(logFd.load(std::memory_order_relaxed), line);
}

void LogWithoutLock(std::string_view message) {
  writeAll(logFd.load(std::memory_order_relaxed), formatLine(message));
}

void SetLogFdForTesting(int fd) {
  std::scoped_lock lock(logMutex);
  logFd.store(fd, std::memory_order_relaxed);
}

}  // namespace app::base
