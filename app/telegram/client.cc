#include "app/telegram/client.h"

#include <curl/curl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

#include "app/base/log.h"
#include "app/http/curl_global.h"
#include "app/telegram/bounded_queue.h"
#include "app/telegram/worker_pool.h"

namespace app::telegram {

using nlohmann::json;
using nlohmann::ordered_json;
using trovel::Result;
using trovel::Status;

namespace {

constexpr const char* kUserAgent = "quotebot/1.0";

std::string dumpJSON(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A reply body being received, kept up to a limit.
struct ReplyBody {
  std::string bytes;
  size_t limit = 0;
  bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<ReplyBody*>(user);
  const size_t n = size * count;
  if (n > body->limit - std::min(body->limit, body->bytes.size())) {
    body->tooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  body->bytes.append(data, n);
  return n;
}

}  // namespace

// One libcurl share object for every handle of a client: connections, DNS and TLS sessions are
// reused across the poller and the handler threads. The share locks its tables through lock_.
struct Client::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Shared() { curl_share_cleanup(share); }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

struct Client::Reply {
  Status status;
  json result;
  std::optional<int> retryAfter;                   // seconds, from a 429 reply's parameters
  std::vector<std::optional<int64_t>> unreadable;  // APIReply::Unreadable
  long httpStatus = 0;                             // 0 when no HTTP reply came
};

Client::Client(ClientOptions options) : options_(std::move(options)) {
  app::http::EnsureCurlGlobalInit();
  shared_ = std::make_unique<Shared>();
}

Client::~Client() { Stop(); }

Result<std::unique_ptr<Client>> Client::Create(ClientOptions options) {
  // A space or a line break would otherwise surface as a bad URL, blaming the wrong thing. An
  // empty token goes on to getMe, whose refusal says what is wrong.
  if (!options.Token.empty() && !WellFormedToken(options.Token))
    return Status::Error(
        "the bot token (TELEGRAM_TOKEN) is malformed: it must be digits, \":\", then letters, "
        "digits, \"_\" or \"-\" (its value is not shown)");
  if (options.QueueCapacity == 0)
    options.QueueCapacity = 100;
  if (options.Workers == 0)
    options.Workers = 32;
  std::unique_ptr<Client> c(new Client(std::move(options)));
  Reply r = c->call("getMe", ordered_json::object());
  if (!r.status.ok())
    return r.status;
  // Without its user name the bot could not tell its own commands from other bots'.
  c->me_ = ParseUser(r.result);
  if (c->me_.Username.empty())
    return Status::Error("telegram getMe: the reply holds no user with a user name");
  return c;
}

std::string Client::redact(std::string text) const {
  auto hide = [&text](std::string_view secret) {
    if (secret.empty())
      return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
      text.replace(at, secret.size(), "<token>");
    }
  };
  const std::string& token = options_.Token;
  hide(token);
  // The part after the bot ID is the secret proper; hide it alone too (a URL may escape ':').
  if (auto colon = token.find(':'); colon != std::string::npos && token.size() - colon > 8)
    hide(std::string_view(token).substr(colon + 1));
  return text;
}

Client::CallLimits Client::limitsFor(std::string_view method) const {
  CallLimits limits;
  // Stop cuts the long poll short; handlers' calls run to their end (or their time limit).
  limits.Abortable = method == "getUpdates";
  limits.Timeout =
      std::chrono::seconds(options_.PollTimeoutSeconds) + options_.RequestTimeoutMargin;
  return limits;
}

Client::Reply Client::call(std::string_view method, const ordered_json& body) {
  return call(method, body, limitsFor(method));
}

Client::Reply Client::call(std::string_view method, const ordered_json& body, CallLimits limits) {
  // Replies are outside bytes: whatever they hold, no exception leaves a call (the poller's
  // thread would end the process).
  Reply reply;
  try {
    reply = callOnce(method, body, limits);
  } catch (const std::exception& e) {
    reply.status = Status::Error(redact(fmt::format("telegram {}: {}", method, e.what())));
  }
  if (options_.Observer != nullptr)
    options_.Observer->CallDone(method, reply.status.ok(), reply.httpStatus);
  return reply;
}

Client::Reply Client::callOnce(std::string_view method, const ordered_json& body,
                               CallLimits limits) {
  Reply reply;
  auto fail = [&](std::string message) {
    reply.status = Status::Error(redact(fmt::format("telegram {}: {}", method, message)));
    return reply;
  };
  if (limits.Abortable && stopping_.load())
    return fail("the client is stopping");
  const std::string url = fmt::format("{}/bot{}/{}", options_.APIURL, options_.Token, method);
  const std::string payload = dumpJSON(body);
  ReplyBody received;
  received.limit = options_.MaxReplyBytes;
  char errorText[CURL_ERROR_SIZE] = {0};

  CURL* h = curl_easy_init();
  if (h == nullptr)
    return fail("could not make an HTTP handle");
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(options_.ConnectTimeout, limits.Timeout).count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.Timeout.count()));
  CURLcode rc =
      limits.Abortable ? static_cast<CURLcode>(performAbortable(h)) : curl_easy_perform(h);
  long httpStatus = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &httpStatus);
  reply.httpStatus = httpStatus;
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);

  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK)
      return fail("the client is stopping");
    if (rc == CURLE_WRITE_ERROR && received.tooLarge)
      return fail(fmt::format("the reply is larger than {} bytes; it was cut off and dropped",
                              options_.MaxReplyBytes));
    return fail(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
  }
  APIReply parsed = ParseAPIReply(received.bytes, httpStatus);
  received = ReplyBody();
  reply.retryAfter = parsed.RetryAfter;
  reply.unreadable = std::move(parsed.Unreadable);
  if (!parsed.Result.ok())
    return fail(std::string(parsed.Result.status().message()));
  reply.result = std::move(*parsed.Result);
  return reply;
}

// Runs the transfer on a multi handle of its own, so that Stop can wake the wait for the reply
// (curl_multi_wakeup) and end it at once, rather than at the next progress callback.
int Client::performAbortable(void* easy) {
  CURL* h = static_cast<CURL*>(easy);
  CURLM* m = curl_multi_init();
  if (m == nullptr)
    return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(m, h) != CURLM_OK) {
    curl_multi_cleanup(m);
    return CURLE_FAILED_INIT;
  }
  {
    std::scoped_lock lock(pollsMu_);
    polls_.push_back(m);
  }
  CURLcode rc = CURLE_OK;
  for (int running = 1;;) {
    // Stop sets stopping_ before it wakes the poll, and a wake-up before the poll starts ends
    // that poll at once: no wake-up is lost.
    if (stopping_.load()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* msg = curl_multi_info_read(m, &left);
      rc = msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_RECV_ERROR;
      break;
    }
    if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
  }
  {
    std::scoped_lock lock(pollsMu_);
    polls_.erase(std::find(polls_.begin(), polls_.end(), m));
  }
  curl_multi_remove_handle(m, h);
  curl_multi_cleanup(m);
  return rc;
}

Result<json> Client::Call(std::string_view method, const ordered_json& body) {
  Reply r = call(method, body);
  if (!r.status.ok())
    return r.status;
  return std::move(r.result);
}

Client::Reply Client::callRetryingOnce(std::string_view method, const ordered_json& body) {
  Reply r = call(method, body);
  if (r.status.ok() || (r.httpStatus != 429 && !r.retryAfter))
    return r;
  if (!r.retryAfter) {
    base::Logf("{}; not sent again: the server says not when", r.status.message());
    return r;
  }
  if (*r.retryAfter > kMaxRetryAfterSeconds) {
    base::Logf("{}; not sent again: the server asks to wait {} s", r.status.message(),
               *r.retryAfter);
    return r;
  }
  if (!waitFor(std::chrono::seconds(*r.retryAfter))) {
    base::Logf("{}; not sent again: the client is stopping", r.status.message());
    return r;
  }
  return call(method, body);
}

Status Client::SendMessage(int64_t chatID, std::string_view text) {
  ordered_json body;
  body["chat_id"] = std::to_string(chatID);
  body["text"] = text;
  return callRetryingOnce("sendMessage", body).status;
}

Status Client::AnswerInlineQuery(std::string_view queryID, InlineAnswer answer) {
  for (size_t i = 0; i < answer.Results.size(); ++i) {
    if (answer.Results[i].ID.empty())
      answer.Results[i].ID = std::to_string(i);
  }
  return callRetryingOnce("answerInlineQuery", InlineAnswerJSON(queryID, answer)).status;
}

void Client::HandleCommand(std::string command, MessageHandler handler) {
  commands_[std::move(command)] = std::move(handler);
}

void Client::HandleText(std::string text, MessageHandler handler) {
  texts_[std::move(text)] = std::move(handler);
}

void Client::HandleInlineQueries(InlineQueryHandler handler) { inline_ = std::move(handler); }

void Client::Stop() {
  stopping_.store(true);
  stop_.request_stop();
  std::scoped_lock lock(pollsMu_);
  for (void* m : polls_) curl_multi_wakeup(static_cast<CURLM*>(m));
}

bool Client::waitFor(std::chrono::milliseconds d) {
  std::unique_lock lock(waitMu_);
  waitCv_.wait_for(lock, stop_.get_token(), d, [] { return false; });
  return !stop_.stop_requested();
}

void Client::runHandler(const char* what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    base::Logf("The {} handler failed: {}", what, redact(e.what()));
  } catch (...) {
    base::Logf("The {} handler failed", what);
  }
}

void Client::Run() {
  const std::stop_token stop = stop_.get_token();
  BoundedQueue<json> updates(options_.QueueCapacity);
  WorkerPool pool(options_.Workers, options_.Workers);
  // Owned by the poller until it is joined: the next offset to ask for, and the offset of the
  // last poll the server answered, below which every update is confirmed.
  int64_t offset = 1;
  int64_t confirmed = 1;

  std::jthread poller([&] {
    std::chrono::milliseconds backoff{0};
    while (!stop.stop_requested()) {
      ordered_json body;
      body["offset"] = std::to_string(offset);
      body["timeout"] = std::to_string(options_.PollTimeoutSeconds);
      Reply r = call("getUpdates", body);
      if (r.status.ok() && !r.result.is_array())
        r.status = Status::Error("telegram getUpdates: the reply holds no update list");
      if (!r.status.ok()) {
        if (stop.stop_requested())
          break;
        backoff = backoff.count() == 0 ? options_.FirstRetryWait
                                       : std::min(backoff * 2, options_.MaxRetryWait);
        auto wait =
            r.retryAfter ? std::chrono::milliseconds(std::chrono::seconds(*r.retryAfter)) : backoff;
        base::Log(r.status.message());
        base::Logf("Could not get new updates; trying again in {}", wait);
        if (!waitFor(wait))
          break;
        continue;
      }
      if (options_.Observer != nullptr)
        options_.Observer->PollSucceeded();
      confirmed = offset;
      // An update without a usable ID cannot be confirmed, so the server would send it again and
      // again: it is dropped. So is one whose ID is below the offset: it was received already
      // (repeated by a misbehaving proxy, or twice in one reply), and each is handled once.
      // An update that could not be read is skipped past: its ID, when found, moves the offset.
      // A reply that moved nothing on counts as a failure, so that the poller waits instead of
      // spinning on it. The others are queued even when stopping: they are fetched, so they are
      // handled and then confirmed.
      size_t noID = 0, repeated = 0, fresh = 0;
      const int64_t firstOffset = offset;
      for (json& u : r.result) {
        auto id = ParseUpdateID(u);
        if (!id) {
          ++noID;
          continue;
        }
        if (*id < offset) {
          ++repeated;
          continue;
        }
        offset = *id + 1;
        ++fresh;
        updates.Push(std::move(u));
      }
      for (const auto& id : r.unreadable) {
        base::Logf("telegram getUpdates: skipped update {}: it could not be read",
                   id ? std::to_string(*id) : std::string("without a readable \"update_id\""));
        if (id && *id >= offset && *id < INT64_MAX)
          offset = *id + 1;
      }
      if (noID > 0) {
        base::Logf("telegram getUpdates: dropped {} update(s) without a valid \"update_id\"", noID);
      }
      if (repeated > 0) {
        base::Logf("telegram getUpdates: dropped {} update(s) received before (ID below {})",
                   repeated, firstOffset);
      }
      if (fresh == 0 && offset == firstOffset && !(r.result.empty() && r.unreadable.empty())) {
        backoff = backoff.count() == 0 ? options_.FirstRetryWait
                                       : std::min(backoff * 2, options_.MaxRetryWait);
        base::Logf("Could not get new updates; trying again in {}", backoff);
        if (!waitFor(backoff))
          break;
        continue;
      }
      backoff = std::chrono::milliseconds{0};
    }
    updates.Close();
  });

  // Drains the queue after Stop too: it ends once the poller has closed it.
  while (auto u = updates.Pop()) {
    try {
      dispatch(*u, pool);
    } catch (const std::exception& e) {
      base::Logf("Could not dispatch an update: {}", redact(e.what()));
    }
  }
  poller.join();
  pool.Shutdown();
  if (offset > confirmed)
    confirmHandled(offset);
}

void Client::confirmHandled(int64_t offset) {
  ordered_json body;
  body["offset"] = std::to_string(offset);
  body["timeout"] = "0";
  // Past the stopping guard (this call is the last), within a short limit of its own: the
  // process is on its way out, and a failure only means the server sends those updates again.
  Reply r = call("getUpdates", body, CallLimits{false, options_.FinalConfirmTimeout});
  if (!r.status.ok())
    base::Logf("Could not confirm the updates handled last: {}", r.status.message());
}

std::function<void()> Client::HandlerFor(const json& update) {
  Update u = ParseUpdate(update);
  if (options_.Observer != nullptr && u.ID) {
    options_.Observer->UpdateReceived(u.Message       ? "message"
                                      : u.InlineQuery ? "inline_query"
                                                      : "other");
  }
  if (!u.Malformed.empty()) {
    base::Logf("Dropped update {}: {}", u.ID ? std::to_string(*u.ID) : std::string("?"),
               u.Malformed);
    return {};
  }
  if (u.Message) {
    MessageRoute route = RouteMessage(u.Message->Text, me_.Username);
    if (route.Kind == RouteKind::kIgnored || route.Kind == RouteKind::kNone)
      return {};
    const MessageHandler* handler = nullptr;
    if (route.Kind == RouteKind::kCommand) {
      if (auto it = commands_.find(route.Command); it != commands_.end())
        handler = &it->second;
    }
    if (handler == nullptr) {
      if (auto it = texts_.find(u.Message->Text); it != texts_.end())
        handler = &it->second;
    }
    if (handler == nullptr)
      return {};
    return [this, handler, msg = std::move(*u.Message)] {
      runHandler("message", [&] { (*handler)(*this, msg); });
    };
  }
  if (u.InlineQuery && inline_) {
    return [this, query = std::move(*u.InlineQuery)] {
      runHandler("inline query", [&] { inline_(*this, query); });
    };
  }
  return {};
}

void Client::dispatch(const json& update, WorkerPool& pool) {
  std::function<void()> task = HandlerFor(update);
  if (!task)
    return;
  ClientObserver* observer = options_.Observer;
  if (observer != nullptr)
    observer->HandlerQueueChanged(+1);
  const bool queued = pool.Submit([observer, task = std::move(task)] {
    if (observer != nullptr)
      observer->HandlerQueueChanged(-1);
    task();
  });
  if (!queued && observer != nullptr)
    observer->HandlerQueueChanged(-1);
}

Status Client::SetWebhook(std::string_view url, std::string_view secret) {
  ordered_json body;
  body["url"] = url;
  body["secret_token"] = secret;
  body["allowed_updates"] = {"message", "inline_query"};
  auto hideSecret = [secret](std::string text) {
    for (size_t at = text.find(secret); !secret.empty() && at != std::string::npos;
         at = text.find(secret, at))
      text.replace(at, secret.size(), "<secret>");
    return text;
  };
  std::chrono::milliseconds backoff{0};
  for (;;) {
    Reply r = call("setWebhook", body);
    if (r.status.ok())
      return Status();
    const std::string message = hideSecret(std::string(r.status.message()));
    const bool again = r.httpStatus == 0 || r.httpStatus == 429 || r.httpStatus >= 500;
    if (!again)
      return Status::Error(message);
    backoff = backoff.count() == 0 ? options_.FirstRetryWait
                                   : std::min(backoff * 2, options_.MaxRetryWait);
    auto wait =
        r.retryAfter ? std::chrono::milliseconds(std::chrono::seconds(*r.retryAfter)) : backoff;
    base::Log(message);
    base::Logf("Could not set the webhook; trying again in {}", wait);
    if (!waitFor(wait))
      return Status::Error("telegram setWebhook: the client is stopping");
  }
}

}  // namespace app::telegram
