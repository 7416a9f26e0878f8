// Sends the process log to a temporary file for the life of the object, for tests that read it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/base/log.h"

namespace tests {

class LogCapture {
 public:
  LogCapture() {
    path_ = std::filesystem::temp_directory_path() /
            ("quotebot_log_" + std::to_string(getpid()) + "_" + std::to_string(counter()++));
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    app::base::SetLogFdForTesting(fd_);
  }
  ~LogCapture() {
    app::base::SetLogFdForTesting(STDERR_FILENO);
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // How many times `needle` occurs in the log.
  size_t Count(std::string_view needle) const {
    std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tests
