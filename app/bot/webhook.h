// Webhook mode: Telegram posts each update to the bot, which answers the post once the update is
// handled, so that an update is never lost to a crash between the two.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "app/bot/metrics.h"
#include "app/telegram/client.h"
#include "app/telegram/worker_pool.h"

namespace app::bot {

// The path Telegram posts to, from the webhook URL: what follows the host, without a query; "/"
// when nothing follows.
std::string WebhookPath(std::string_view url);

// Equal bytes, in a time that does not depend on where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// The largest webhook post read; a longer one is refused (413) unread.
inline constexpr size_t kMaxWebhookBody = 1 << 20;

// The header Telegram sends the webhook secret in.
inline constexpr const char* kSecretHeader = "X-Telegram-Bot-Api-Secret-Token";

// Takes webhook posts on one path of an HTTP listener and runs their handlers on a pool of its
// own, bounded like the polling client's. Each post is answered:
//   401 when the secret header is missing or wrong (nothing is handled);
//   400 when the body is not a JSON object;
//   200 when it cannot be read as an update (logged: sent again it would fail again), when no
//       handler takes it, and once its handler has run;
//   503 at once when the pool is full, so that Telegram delivers the update again later.
// The listener's threads wait for handlers, so it needs more threads than the pool holds tasks.
class WebhookReceiver {
 public:
  // `client`, `metrics` (may be null) are borrowed and must outlive this object.
  WebhookReceiver(telegram::Client& client, std::string secret, size_t workers, Metrics* metrics);
  // Joins the handlers; stop the listener first, so that no post is waiting for one.
  ~WebhookReceiver();
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  // Routes POST `path` of `server` here. Before the server starts.
  void Register(httplib::Server& server, const std::string& path);
  // Threads a listener needs for this receiver's posts to reach a full pool.
  size_t ListenerThreads() const { return 2 * workers_ + 2; }

 private:
  int handle(const httplib::Request& req);

  telegram::Client& client_;
  const std::string secret_;  // never logged
  const size_t workers_;
  Metrics* const metrics_;
  telegram::WorkerPool pool_;
};

}  // namespace app::bot
