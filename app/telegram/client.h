// A Telegram Bot API client of our own: JSON requests over libcurl, a long poller, and a dispatch
// loop that hands text commands and inline queries to handlers on a bounded pool of workers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/telegram/bot_api.h"
#include "trovel/base/status.h"

namespace app::telegram {

// Told of a client's traffic, for metrics. Called from the poller, the dispatch loop and handler
// threads at once; must neither block nor throw.
class ClientObserver {
 public:
  virtual ~ClientObserver() = default;
  // One Bot API call ended; `httpStatus` is 0 when no HTTP reply came.
  virtual void CallDone(std::string_view method, bool ok, long httpStatus) = 0;
  // A getUpdates reply gave an update list.
  virtual void PollSucceeded() = 0;
  // An update with an ID arrived: kind "message", "inline_query" or "other".
  virtual void UpdateReceived(std::string_view kind) = 0;
  // A handler call was queued (+1) or began (-1).
  virtual void HandlerQueueChanged(int delta) = 0;
};

struct ClientOptions {
  std::string Token;  // a secret: never written to a log line or an error text
  std::string APIURL = "https://api.telegram.org";  // without a trailing slash
  int PollTimeoutSeconds = 10;                      // the server-side wait of getUpdates
  size_t QueueCapacity = 100;                       // updates fetched but not yet dispatched
  size_t Workers = 32;                              // handler calls running at once
  std::chrono::milliseconds ConnectTimeout{10'000};
  // Added to the poll wait to make the total time limit of every request.
  std::chrono::milliseconds RequestTimeoutMargin{20'000};
  // Time limit of the getUpdates call that confirms, once stopped, the updates handled last.
  std::chrono::milliseconds FinalConfirmTimeout{2'000};
  // Waits of the poller after a failed getUpdates: First, doubling up to Max.
  std::chrono::milliseconds FirstRetryWait{500};
  std::chrono::milliseconds MaxRetryWait{30'000};
  // Longest reply body read; a longer reply is cut off and reported as an error.
  size_t MaxReplyBytes = size_t{16} << 20;
  // Told of every call and update when set; borrowed, it must outlive the client.
  ClientObserver* Observer = nullptr;
};

class Client;
class WorkerPool;
using MessageHandler = std::function<void(Client&, const Message&)>;
using InlineQueryHandler = std::function<void(Client&, const InlineQuery&)>;

// Thread safety: register handlers before Run; every other member may be called from any thread,
// handlers included, at the same time.
class Client {
 public:
  // Connects: one getMe call, whose user record (Me) names the bot for command matching. A
  // non-empty token that is not WellFormedToken fails before any request.
  static trovel::Result<std::unique_ptr<Client>> Create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const User& Me() const { return me_; }

  // `command` ("/cite") reaches `handler` when a message starts with it and names no other bot.
  void HandleCommand(std::string command, MessageHandler handler);
  // A message whose whole text is `text` and that no command handler took.
  void HandleText(std::string text, MessageHandler handler);
  void HandleInlineQueries(InlineQueryHandler handler);

  // Polls and dispatches until Stop, then winds down: every update already fetched is still
  // dispatched and every handler runs to its end; then one getUpdates (offset past the last
  // update, timeout 0, FinalConfirmTimeout) tells the server they are done, so that a restart is
  // not sent them again. A failure of that call is logged.
  void Run();
  // Ends Run (from any thread, handlers included): the long poll in flight is cut short at once
  // (what it would have fetched is neither handled nor confirmed, so the server sends it again
  // later) and no further poll starts. Idempotent.
  void Stop();

  // sendMessage with "chat_id" (decimal) and "text", both strings, and nothing else.
  trovel::Status SendMessage(int64_t chatID, std::string_view text);
  // answerInlineQuery with the body of InlineAnswerJSON; results without ID get "0", "1", ...
  trovel::Status AnswerInlineQuery(std::string_view queryID, InlineAnswer answer);
  // Both above send their request once more after a 429 reply whose "retry_after" is at most
  // this long, having waited that long (Stop ends the wait and the retry); a longer wait, or a
  // 429 that names none, is logged and the error returned: an inline query expires soon after it is
  // sent, and a reply is worth little once the person has given up.
  static constexpr int kMaxRetryAfterSeconds = 5;

  // One Bot API call: POST APIURL/bot<token>/<method> with `body`; the reply's "result".
  trovel::Result<nlohmann::json> Call(std::string_view method, const nlohmann::ordered_json& body);

  // The handler call for one update, as dispatch runs it (handlers' exceptions caught and
  // logged), or empty when no handler takes the update. Tells the observer of the update.
  std::function<void()> HandlerFor(const nlohmann::json& update);

  // setWebhook with `url`, `secret` as "secret_token" and "allowed_updates" ["message",
  // "inline_query"]. A 429 or 5xx reply, or no reply at all, is tried again after the poller's
  // backoff (or the reply's retry_after) until Stop; any other refusal is returned. The error
  // text never holds the secret.
  trovel::Status SetWebhook(std::string_view url, std::string_view secret);

 private:
  struct Reply;
  struct Shared;
  explicit Client(ClientOptions options);
  // How a call runs: a long poll is cut short by Stop and refused once stopping; any other call
  // runs to its end or its time limit.
  struct CallLimits {
    bool Abortable = false;
    std::chrono::milliseconds Timeout{0};
  };
  CallLimits limitsFor(std::string_view method) const;
  Reply call(std::string_view method, const nlohmann::ordered_json& body);
  Reply call(std::string_view method, const nlohmann::ordered_json& body, CallLimits limits);
  Reply callOnce(std::string_view method, const nlohmann::ordered_json& body, CallLimits limits);
  int performAbortable(void* easy);
  void confirmHandled(int64_t offset);
  Reply callRetryingOnce(std::string_view method, const nlohmann::ordered_json& body);
  std::string redact(std::string text) const;
  void dispatch(const nlohmann::json& update, WorkerPool& pool);
  void runHandler(const char* what, const std::function<void()>& fn);
  bool waitFor(std::chrono::milliseconds d);

  const ClientOptions options_;
  User me_;
  std::unique_ptr<Shared> shared_;  // the curl share object: connections and DNS across threads
  std::map<std::string, MessageHandler> commands_;
  std::map<std::string, MessageHandler> texts_;
  InlineQueryHandler inline_;

  std::stop_source stop_;
  std::atomic<bool> stopping_{false};
  // Guards polls_: the multi handles of the long polls in flight, which Stop wakes.
  std::mutex pollsMu_;
  std::vector<void*> polls_;
  // Guards nothing but the retry wait, so that Stop can cut it short.
  std::mutex waitMu_;
  std::condition_variable_any waitCv_;
};

}  // namespace app::telegram
