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

std::string formatLine(std::string_view message) {
  std::string line = linePrefix();
  line += message;
  if (line.back() != '\n')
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
