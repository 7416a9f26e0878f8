/*
 * Turns each webhook post into at most one handler run and one status code. The route set by
 * Register calls handle, which checks the secret, parses the body, gets a task from the client and
 * submits it to the pool; the status also picks the reply text. The HTTP thread blocks until its
 * task has run, so the task can borrow that thread's locals.
 */
#include "app/bot/webhook.h"

#include <future>
#include <nlohmann/json.hpp>

#include "app/base/log.h"
#include "trovel/base/utf8.h"

namespace app::bot {

std::string WebhookPath(std::string_view url) {
  const size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return "/";
  std::string_view path = rest.substr(slash);
  // Without a '?', find gives npos and the whole path is kept; "host/hook?x=1" gives "/hook".
  path = path.substr(0, path.find('?'));
  return std::string(path);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Runs over all of `a` whatever `b` holds; only the length of `a` shows in the time taken.
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    // Zero stands in past the end of `b`; the length check has already set diff, so a trailing NUL
    // in `a` cannot match it.
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

namespace {

std::string_view reasonOf(int status) {
  switch (status) {
    case 401:
      return "wrong or missing secret token\n";
    case 400:
      return "the body is not a JSON object\n";
    case 503:
      return "every handler is busy; deliver the update again\n";
    default:
      return "";
  }
}

}  // namespace

// workers_ is declared before pool_, so the pool is built with the adjusted count (0 becomes 1).
WebhookReceiver::WebhookReceiver(telegram::Client& client, std::string secret, size_t workers,
                                 Metrics* metrics)
    : client_(client),
      secret_(std::move(secret)),
      workers_(workers == 0 ? 1 : workers),
      metrics_(metrics),
      pool_(workers_, workers_) {}

WebhookReceiver::~WebhookReceiver() { pool_.Shutdown(); }

void WebhookReceiver::Register(httplib::Server& server, const std::string& path) {
  server.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
    res.status = handle(req);
    res.set_content(std::string(reasonOf(res.status)), "text/plain");
    if (metrics_ != nullptr)
      metrics_->WebhookAnswered(res.status);
  });
}

int WebhookReceiver::handle(const httplib::Request& req) {
  if (!ConstantTimeEqual(secret_, req.get_header_value(kSecretHeader)))
    return 401;
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // ends in 400.
  nlohmann::json update = nlohmann::json::parse(trovel::utf8::Repaired(req.body), nullptr, false);
  if (!update.is_object())
    return 400;
  if (!telegram::ParseUpdate(update).ID) {
    base::Log("Webhook: dropped an update without a valid \"update_id\"");
    return 200;
  }
  std::function<void()> task = client_.HandlerFor(update);
  if (!task)
    return 200;
  std::promise<void> handled;
  std::future<void> done = handled.get_future();
  // Counted before submission, since a worker may start the task and count it off before TrySubmit
  // returns; a refused task is counted off below.
  if (metrics_ != nullptr)
    metrics_->HandlerQueueChanged(+1);
  const bool queued = pool_.TrySubmit([this, &task, &handled] {
    if (metrics_ != nullptr)
      metrics_->HandlerQueueChanged(-1);
    task();
    handled.set_value();
  });
  if (!queued) {
    if (metrics_ != nullptr)
      metrics_->HandlerQueueChanged(-1);
    return 503;
  }
  done.wait();
  return 200;
}

}  // namespace app::bot
