#include "app/bot/http_listener.h"

#include <fmt/format.h>

#include <chrono>

namespace app::bot {

using namespace std::chrono_literals;

std::string FormatAddress(const base::ListenAddress& address) {
  if (address.Host.find(':') != std::string::npos)
    return fmt::format("[{}]:{}", address.Host, address.Port);
  return fmt::format("{}:{}", address.Host, address.Port);
}

HTTPListener::HTTPListener(size_t threads) {
  const size_t n = threads == 0 ? 1 : threads;
  server_.new_task_queue = [n] { return new httplib::ThreadPool(n); };
  // A reply goes out in two writes (head, body); without this, the second waits for the peer's
  // delayed acknowledgement of the first, some 40 ms on Linux.
  server_.set_tcp_nodelay(true);
}

HTTPListener::~HTTPListener() { Stop(); }

trovel::Status HTTPListener::Start(const base::ListenAddress& address) {
  if (address.Host.find(':') != std::string::npos)
    server_.set_address_family(AF_INET6);
  bool bound = false;
  if (address.Port == 0) {
    port_ = server_.bind_to_any_port(address.Host);
    bound = port_ > 0;
  } else {
    bound = server_.bind_to_port(address.Host, address.Port);
    port_ = address.Port;
  }
  if (!bound)
    return trovel::Status::Errorf("could not listen on {}", FormatAddress(address));
  listening_.store(true);
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    listening_.store(false);
  });
  // Stop before the thread runs would find nothing to stop, and the thread would then serve for
  // good: wait until it serves.
  while (listening_.load() && !server_.is_running()) std::this_thread::sleep_for(1ms);
  return trovel::Status();
}

void HTTPListener::Stop() {
  if (!thread_.joinable())
    return;
  server_.stop();
  thread_.join();
}

}  // namespace app::bot
