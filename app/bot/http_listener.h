// One HTTP listener of the bot's own (plain HTTP, for a loopback address or behind a proxy that
// terminates TLS): /metrics, /healthz and the webhook are routes of it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/base/settings.h"
#include "trovel/base/status.h"

namespace app::bot {

// Register routes through Server() before Start; after Start any thread may call Stop.
class HTTPListener {
 public:
  // `threads` requests are served at once; more wait for a free thread.
  explicit HTTPListener(size_t threads);
  ~HTTPListener();
  HTTPListener(const HTTPListener&) = delete;
  HTTPListener& operator=(const HTTPListener&) = delete;

  httplib::Server& Server() { return server_; }

  // Binds `address` (port 0: a free port, see Port) and serves on a thread of its own. Error:
  // "could not listen on HOST:PORT".
  trovel::Status Start(const base::ListenAddress& address);
  // The port bound by Start.
  int Port() const { return port_; }
  // Stops accepting connections, lets the requests being served finish and joins the thread.
  // Idempotent.
  void Stop();

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<bool> listening_{false};  // from Start until the serving thread's loop ends
  std::thread thread_;
};

// "host:port", brackets around an IPv6 host.
std::string FormatAddress(const base::ListenAddress& address);

}  // namespace app::bot
