/*
 * Plays the Bot API over HTTP inside the test process. The test thread queues updates, faults and
 * fixed replies, while server threads run handle, which records each request, checks the token and
 * sends a queued reply if there is one, or else the method's usual one. Polls get the queued
 * updates, which stay queued until a later offset confirms them. mu_ guards this shared state, and
 * cv_ wakes everyone who waits on it: WaitFor, held answers and long polls. Faults and fixed
 * replies must be queued before the request they are meant for.
 */
#include "tests/fake_bot_api.h"

#include <fmt/format.h>

#include <algorithm>

namespace tests {

using nlohmann::json;

// The last argument turns exceptions off: a body that is not JSON gives a discarded value, for
// which is_object() is false, so callers test that first.
nlohmann::json FakeBotAPI::Request::JSON() const { return json::parse(Body, nullptr, false); }

FakeBotAPI::FakeBotAPI() {
  // Enough threads for every handler of a client to hold a connection at once.
  server_.new_task_queue = [] { return new httplib::ThreadPool(160); };
  port_ = server_.bind_to_any_port("127.0.0.1");
  // The first group is the token, which may be empty, and the second is the method; handle reads
  // them from req.matches.
  server_.Post(R"(/bot([^/]*)/(\w+))",
               [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  serving_.emplace(server_);
}

FakeBotAPI::~FakeBotAPI() {
  {
    std::scoped_lock lock(mu_);
    // Set under mu_, so that no waiter can check it and then miss the wake-up. Held answers and
    // long polls then end at once, not after their time limits, before serving_ is reset.
    stopping_ = true;
  }
  cv_.notify_all();
  serving_.reset();
}

std::string FakeBotAPI::URL() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<FakeBotAPI::Request> FakeBotAPI::Requests() const {
  std::scoped_lock lock(mu_);
  // Returns a copy, so callers can go through it while server threads add requests.
  return requests_;
}

std::vector<FakeBotAPI::Request> FakeBotAPI::RequestsFor(std::string_view method) const {
  std::vector<Request> out;
  for (auto& r : Requests()) {
    if (r.Method == method)
      out.push_back(r);
  }
  return out;
}

bool FakeBotAPI::WaitFor(const std::function<bool(const std::vector<Request>&)>& done,
                         std::chrono::seconds timeout) {
  // done runs with mu_ held, so it must not call a method of this class that locks mu_.
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return done(requests_); });
}

bool FakeBotAPI::WaitUntilAllFetched(std::chrono::seconds timeout) {
  int64_t want;
  {
    std::scoped_lock lock(mu_);
    // nextID_ is the ID the next update would get. If 101 was the last one added, a poll with
    // offset "102" confirms everything. The lock is released before WaitFor, which takes it again.
    want = nextID_;
  }
  return WaitFor(
      [want](const std::vector<Request>& rs) {
        for (const auto& r : rs) {
          if (r.Method != "getUpdates")
            continue;
          json body = r.JSON();
          if (body.is_object() && body.value("offset", "") == std::to_string(want))
            return true;
        }
        return false;
      },
      timeout);
}

int64_t FakeBotAPI::AddRawUpdate(std::string_view raw) {
  int64_t id;
  {
    std::scoped_lock lock(mu_);
    id = nextID_++;
    // raw is "{...}": put the ID in front of its keys.
    std::string text = fmt::format("{{\"update_id\":{}", id);
    // For ID 5, {"a":1} becomes {"update_id":5,"a":1}, and {} becomes {"update_id":5} without a
    // comma. The text is not parsed, so malformed updates can be sent too, but raw must not be
    // empty, as substr(1) would throw.
    std::string_view rest = raw.substr(1);
    if (rest.size() > 1)
      text += ",";
    text += rest;
    updates_.emplace_back(id, std::move(text));
  }
  cv_.notify_all();
  return id;
}

int64_t FakeBotAPI::AddMessage(std::string_view text, int64_t chatID, std::string_view kind,
                               std::string_view chatType) {
  json m = {{"message_id", 7},
            {"from", {{"id", 5}, {"is_bot", false}, {"first_name", "Ann"}}},
            {"chat", {{"id", chatID}, {"type", chatType}}},
            {"date", 1700000000},
            {"text", text}};
  return AddRawUpdate(json{{std::string(kind), m}}.dump());
}

int64_t FakeBotAPI::AddInlineQuery(std::string_view id, std::string_view query,
                                   std::string_view offset) {
  json q = {{"id", id},
            {"from", {{"id", 5}, {"is_bot", false}, {"first_name", "Ann"}}},
            {"query", query},
            {"offset", offset}};
  return AddRawUpdate(json{{"inline_query", q}}.dump());
}

void FakeBotAPI::FailNextGetUpdates(Fault fault, int retryAfterSeconds) {
  std::scoped_lock lock(mu_);
  // Each entry serves one poll, in the order added.
  faults_.emplace_back(fault, retryAfterSeconds);
}

void FakeBotAPI::ReplyNext(std::string method, int status, std::string body) {
  std::scoped_lock lock(mu_);
  scripted_[std::move(method)].emplace_back(status, std::move(body));
}

void FakeBotAPI::ReplyToPollsWithoutWait(int status, std::string body) {
  std::scoped_lock lock(mu_);
  // Not used up: it answers each later poll whose timeout is 0, while long polls go on as usual.
  noWaitReply_.emplace(status, std::move(body));
}

void FakeBotAPI::HoldAnswersUntil(size_t n) {
  {
    std::scoped_lock lock(mu_);
    holdAnswers_ = n;
  }
  cv_.notify_all();  // a lower hold releases the answers waiting now
}

size_t FakeBotAPI::MaxAnswersInFlight() const {
  std::scoped_lock lock(mu_);
  return maxAnswersWaiting_;
}

void FakeBotAPI::SetAnswerInlineQueryError(std::string description) {
  std::scoped_lock lock(mu_);
  answerError_ = std::move(description);
}

void FakeBotAPI::handle(const httplib::Request& req, httplib::Response& res) {
  Request r{req.matches[2], req.matches[1], req.get_header_value("Content-Type"), req.body,
            std::chrono::steady_clock::now()};
  {
    std::scoped_lock lock(mu_);
    // Recorded before the token check and before any reply, so tests also see refused requests and
    // those whose answer is still held.
    requests_.push_back(r);
  }
  cv_.notify_all();
  auto reply = [&res](int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };
  if (r.Token != kToken) {
    int code = r.Token.empty() ? 404 : 401;
    reply(code, {{"ok", false},
                 {"error_code", code},
                 {"description", code == 404 ? "Not Found" : "Unauthorized"}});
    return;
  }
  {
    std::unique_lock lock(mu_);
    // Comes before the choice by method, so a scripted reply can stand in for any of them, even
    // one not known below.
    if (auto it = scripted_.find(r.Method); it != scripted_.end() && !it->second.empty()) {
      auto [status, text] = std::move(it->second.front());
      it->second.pop_front();
      lock.unlock();
      res.status = status;
      res.set_content(text, "application/json");
      return;
    }
  }
  json body = r.JSON();
  if (r.Method == "getMe") {
    reply(200,
          {{"ok", true},
           {"result",
            {{"id", 42}, {"is_bot", true}, {"first_name", "Quotes"}, {"username", kUsername}}}});
  } else if (r.Method == "getUpdates") {
    getUpdates(body, res);
  } else if (r.Method == "setWebhook") {
    reply(200, {{"ok", true}, {"result", true}, {"description", "Webhook was set"}});
  } else if (r.Method == "sendMessage") {
    reply(200, {{"ok", true}, {"result", {{"message_id", 8}}}});
  } else if (r.Method == "answerInlineQuery") {
    std::string error;
    {
      std::unique_lock lock(mu_);
      error = answerError_;
      // The maximum never falls, so once enough answers have waited together the hold stays open
      // for all later ones. A hold of 0 or 1 never waits, because this answer already counts.
      maxAnswersWaiting_ = std::max(maxAnswersWaiting_, ++answersWaiting_);
      cv_.notify_all();
      // The time limit lets a client that cannot reach the hold get its reply all the same;
      // MaxAnswersInFlight then shows the lower number.
      cv_.wait_for(lock, std::chrono::seconds(30),
                   [&] { return stopping_ || maxAnswersWaiting_ >= holdAnswers_; });
      --answersWaiting_;
    }
    if (error.empty())
      reply(200, {{"ok", true}, {"result", true}});
    else
      reply(400, {{"ok", false}, {"error_code", 400}, {"description", error}});
  } else {
    reply(404, {{"ok", false}, {"error_code", 404}, {"description", "Not Found"}});
  }
}

void FakeBotAPI::getUpdates(const json& body, httplib::Response& res) {
  int64_t offset = 0;
  int timeout = 0;
  if (body.is_object()) {
    // Both numbers are read as strings, as the body carries them, and count as 0 when absent.
    offset = std::stoll(body.value("offset", "0"));
    timeout = std::stoi(body.value("timeout", "0"));
  }
  std::unique_lock lock(mu_);
  // As the Bot API does: asking for an offset confirms every update below it, which is then
  // never sent again.
  std::erase_if(updates_, [offset](const auto& u) { return u.first < offset; });
  if (noWaitReply_ && timeout == 0) {
    res.status = noWaitReply_->first;
    res.set_content(noWaitReply_->second, "application/json");
    return;
  }
  if (!faults_.empty()) {
    // The fault is taken off the queue and replaces this reply only. Updates not yet confirmed
    // stay queued for the next poll.
    auto [fault, retryAfter] = faults_.front();
    faults_.pop_front();
    lock.unlock();
    switch (fault) {
      case Fault::kHuge: {
        // 50 << 20 is 52,428,800 bytes. They are made in chunks of at most 64 KiB, so the whole
        // body is never in memory here.
        constexpr size_t kSize = 50u << 20;
        res.set_content_provider(kSize, "application/json",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                   // "[[[[..." : valid JSON so far, never complete.
                                   std::string chunk(std::min<size_t>(length, 64 * 1024), '[');
                                   const std::string_view head = "{\"ok\":true,\"result\":[";
                                   if (offset == 0 && chunk.size() >= head.size())
                                     chunk.replace(0, head.size(), head);
                                   return sink.write(chunk.data(), chunk.size());
                                 });
        return;
      }
      case Fault::kHTTP500:
        res.status = 500;
        res.set_content("<html>Internal Server Error</html>", "text/html");
        return;
      case Fault::kErrorReply:
        res.status = 502;
        res.set_content(json{{"ok", false},
                             {"error_code", 502},
                             {"description", fmt::format("Bad Gateway for bot{}", kToken)}}
                            .dump(),
                        "application/json");
        return;
      case Fault::kTooManyRequests:
        res.status = 429;
        res.set_content(json{{"ok", false},
                             {"error_code", 429},
                             {"description", "Too Many Requests: retry later"},
                             {"parameters", {{"retry_after", retryAfter}}}}
                            .dump(),
                        "application/json");
        return;
      case Fault::kDrop:
        // Headers promise a body that never comes: the connection is closed mid-reply.
        res.set_content_provider(100, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
  }
  // Needs mu_ held. It is worked out again at each wake-up, since another request may have changed
  // updates_ during the wait.
  auto pending = [&] {
    std::vector<std::string> out;
    for (const auto& [id, text] : updates_) {
      if (id >= offset)
        out.push_back(text);
    }
    return out;
  };
  // Waits at most 10 seconds, even if the client asks for 50, and not at all with timeout 0. If
  // nothing arrives, the result is an empty list.
  cv_.wait_for(lock, std::chrono::seconds(std::min(timeout, 10)),
               [&] { return stopping_ || !pending().empty(); });
  // The updates are joined as text, so they reach the client exactly as they were queued.
  std::string result = "{\"ok\":true,\"result\":[";
  bool first = true;
  for (const auto& text : pending()) {
    if (!first)
      result += ",";
    first = false;
    result += text;
  }
  result += "]}";
  lock.unlock();
  res.set_content(result, "application/json");
}

}  // namespace tests
