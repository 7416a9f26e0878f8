// An engine package's log: lines go to a sink that discards them unless a program or test
// installs another, so the engine never writes to the process's standard streams.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace trovel {

using LogSink = std::function<void(std::string_view line)>;

// One package's log, with the prefix its lines carry. Safe from any thread; the sink is called
// under the logger's lock, so lines never interleave.
class Logger {
 public:
  explicit Logger(std::string prefix) : prefix_(std::move(prefix)) {}

  // Replaces the sink; an empty function restores the discarding one.
  void SetSink(LogSink sink) {
    std::scoped_lock lock(mu_);
    sink_ = std::move(sink);
  }

  void Write(std::string_view message) {
    std::scoped_lock lock(mu_);
    if (!sink_)
      return;
    if (prefix_.empty()) {
      sink_(message);
      return;
    }
    std::string line = prefix_;
    line += message;
    sink_(line);
  }

 private:
  const std::string prefix_;
  std::mutex mu_;  // guards sink_; held while the sink runs
  LogSink sink_;
};

}  // namespace trovel
