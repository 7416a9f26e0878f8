#include "app/base/log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace app::base {
namespace {

// Guards the file descriptor and serialises writes, so a line is never split by another.
std::mutex logMutex;
int logFd = STDERR_FILENO;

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

}  // namespace

void Log(std::string_view message) {
  std::string line = linePrefix();
  line += message;
  if (line.back() != '\n')
    line += '\n';
  std::scoped_lock lock(logMutex);
  writeAll(logFd, line);
}

void SetLogFdForTesting(int fd) {
  std::scoped_lock lock(logMutex);
  logFd = fd;
}

}  // namespace app::base
