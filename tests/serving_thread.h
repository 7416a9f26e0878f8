// Serves a loopback test server on a thread of its own, and stops it when it goes.
//
// The server's stop() only stops a loop that is already running: one called before the thread got
// to listen_after_bind finds nothing to stop, and the thread then serves for good and its join
// hangs. So the constructor returns only once the server serves (or its loop ended), and a test
// that never sends a request can still stop it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tests {

class ServingThread {
 public:
  // `server` is bound already (bind_to_port or bind_to_any_port) and outlives this object;
  // register its routes first.
  explicit ServingThread(httplib::Server& server) : server_(server) {
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      ended_.store(true);
    });
    while (!ended_.load() && !server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServingThread() { Stop(); }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  // Stops the server and joins its thread; the requests being served finish first.
  void Stop() {
    if (!thread_.joinable())
      return;
    server_.stop();
    thread_.join();
  }

 private:
  httplib::Server& server_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace tests
