// A fake Bot API server for tests, on 127.0.0.1 at a free port: it records every request, serves
// scripted updates to long polls and can be told to fail getUpdates in several ways.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/serving_thread.h"

namespace tests {

class FakeBotAPI {
 public:
  // The fake's own token and bot user name; any other token gets 401 (404 for an empty one).
  static constexpr std::string_view kToken = "123456789:AAF-secret-token-value_XYZ";
  static constexpr std::string_view kUsername = "QuoteBot";

  FakeBotAPI();
  ~FakeBotAPI();
  FakeBotAPI(const FakeBotAPI&) = delete;
  FakeBotAPI& operator=(const FakeBotAPI&) = delete;

  // "http://127.0.0.1:PORT"
  std::string URL() const;

  struct Request {
    std::string Method;  // the Bot API method, "getMe"
    std::string Token;
    std::string ContentType;
    std::string Body;  // as received
    std::chrono::steady_clock::time_point At;
    nlohmann::json JSON() const;  // the body parsed (null when it does not parse)
  };
  std::vector<Request> Requests() const;
  std::vector<Request> RequestsFor(std::string_view method) const;
  // Waits (up to `timeout`) until `done` holds for the requests received so far.
  bool WaitFor(const std::function<bool(const std::vector<Request>&)>& done,
               std::chrono::seconds timeout = std::chrono::seconds(20));
  // Waits until a getUpdates asked for an offset past every update added so far.
  bool WaitUntilAllFetched(std::chrono::seconds timeout = std::chrono::seconds(20));

  // Adds an update (its "update_id" assigned: 100, 101, ...) for the next long polls, until a
  // getUpdates asks for an offset past it (which confirms it, as the Bot API has it); `raw` is
  // the update object's JSON text without the ID, so that it may hold any bytes.
  int64_t AddRawUpdate(std::string_view raw);
  int64_t AddMessage(std::string_view text, int64_t chatID = 1001,
                     std::string_view kind = "message", std::string_view chatType = "private");
  int64_t AddInlineQuery(std::string_view id, std::string_view query, std::string_view offset = "");

  // kHuge: a 200 reply of 50 MB (a JSON array that never ends), streamed.
  enum class Fault { kHTTP500, kErrorReply, kTooManyRequests, kDrop, kHuge };
  // The next getUpdates fails this way (faults queue up); kErrorReply's description mentions
  // the token, as a careless server might.
  void FailNextGetUpdates(Fault fault, int retryAfterSeconds = 1);
  // The next call of `method` replies with exactly this status and body, as JSON (replies queue
  // up per method; for getUpdates they come before the faults above). The token is still
  // checked.
  void ReplyNext(std::string method, int status, std::string body);
  // Every getUpdates with "timeout" "0" (a poll that asks not to wait, as a client's last one
  // does) replies with this status and body from now on.
  void ReplyToPollsWithoutWait(int status, std::string body);
  // answerInlineQuery replies only once `n` answers are waiting at once (or 30 s have passed, or
  // a lower hold is set), so that they overlap for sure.
  void HoldAnswersUntil(size_t n);
  // The most answerInlineQuery requests that were waiting at the same time.
  size_t MaxAnswersInFlight() const;
  // answerInlineQuery replies with error 400 and this description.
  void SetAnswerInlineQueryError(std::string description);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void getUpdates(const nlohmann::json& body, httplib::Response& res);

  httplib::Server server_;
  int port_ = 0;
  std::optional<ServingThread> serving_;

  // Guards everything below; cv_ wakes long polls and WaitFor on each change.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::vector<std::pair<int64_t, std::string>> updates_;  // ID and full JSON text
  int64_t nextID_ = 100;
  std::deque<std::pair<Fault, int>> faults_;
  std::map<std::string, std::deque<std::pair<int, std::string>>, std::less<>> scripted_;
  std::string answerError_;
  std::optional<std::pair<int, std::string>> noWaitReply_;
  size_t holdAnswers_ = 0;
  size_t answersWaiting_ = 0;
  size_t maxAnswersWaiting_ = 0;
  bool stopping_ = false;
};

}  // namespace tests
