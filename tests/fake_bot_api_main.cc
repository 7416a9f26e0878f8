// fake_bot_api_server: a standalone Bot API stand-in for long runs of the built bot. It serves a
// steady stream of inline queries, each made of words of one quote of a quote file (so that every
// query has a match and must be answered), and counts the answers.
//
// Usage: fake_bot_api_server --quotes FILE [--rate N] [--token T] [--seed S]
// Prints the port it listens on (127.0.0.1) as one line on standard output, then serves until
// SIGINT or SIGTERM. Control, over plain GET:
//   /stats  {"sent":..,"answered":..,"unanswered":..,"duplicates":..,"empty":..,"polls":..,
//            "sending":true|false,"oldest_unanswered_ms":..}
//   /stop   stops sending new queries (answers are still counted)
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/serving_thread.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string quotes;
  double rate = 50;
  std::string token = "123456789:AAF-soak-token-value_XYZ";
  unsigned seed = 1;
};

// Queries of one to three words taken from one quote's text, its longest word always among them:
// a word that long is no stop word, so each query finds its quote.
std::vector<std::vector<std::string>> wordsOfQuotes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  json list = json::parse(ss.str(), nullptr, false);
  std::vector<std::vector<std::string>> out;
  if (!list.is_array())
    return out;
  for (const auto& q : list) {
    if (!q.is_object() || !q.contains("quote") || !q["quote"].is_string())
      continue;
    std::vector<std::string> words;
    std::string word;
    for (char c : q["quote"].get<std::string>() + " ") {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word.push_back(c);
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    if (words.empty())
      continue;
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    out.push_back(std::move(words));
  }
  return out;
}

class Fake {
 public:
  Fake(Options o) : options_(std::move(o)), rng_(options_.seed) {}

  void Handle(const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.matches[1], method = req.matches[2];
    auto reply = [&res](int status, const json& body) {
      res.status = status;
      res.set_content(body.dump(), "application/json");
    };
    if (token != options_.token) {
      reply(401, {{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}});
      return;
    }
    json body = json::parse(req.body, nullptr, false);
    if (method == "getMe") {
      reply(200, {{"ok", true},
                  {"result",
                   {{"id", 42}, {"is_bot", true}, {"first_name", "Q"}, {"username", "SoakBot"}}}});
    } else if (method == "getUpdates") {
      getUpdates(body, res);
    } else if (method == "answerInlineQuery") {
      answered(body);
      reply(200, {{"ok", true}, {"result", true}});
    } else if (method == "sendMessage") {
      reply(200, {{"ok", true}, {"result", {{"message_id", 1}}}});
    } else {
      reply(404, {{"ok", false}, {"error_code", 404}, {"description", "Not Found"}});
    }
  }

  // Adds inline queries at the rate until Stop.
  void Send(const std::vector<std::vector<std::string>>& quotes) {
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / options_.rate));
    auto next = Clock::now();
    while (sending_.load()) {
      std::this_thread::sleep_until(next);
      next += period;
      const auto& words = quotes[std::uniform_int_distribution<size_t>(0, quotes.size() - 1)(rng_)];
      std::string text = words[0];
      size_t extra = std::uniform_int_distribution<size_t>(0, 2)(rng_);
      for (size_t i = 0; i < extra && words.size() > 1; ++i)
        text += " " + words[std::uniform_int_distribution<size_t>(1, words.size() - 1)(rng_)];
      {
        std::scoped_lock lock(mu_);
        int64_t id = nextID_++;
        json u = {{"update_id", id},
                  {"inline_query",
                   {{"id", std::to_string(id)},
                    {"from", {{"id", 5}, {"is_bot", false}, {"first_name", "Ann"}}},
                    {"query", text},
                    {"offset", ""}}}};
        updates_.emplace_back(id, u.dump());
        pending_.emplace(id, Clock::now());
        ++sent_;
      }
      cv_.notify_all();
    }
  }

  void StopSending() { sending_.store(false); }

  void Shutdown() {
    {
      std::scoped_lock lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
  }

  json Stats() {
    std::scoped_lock lock(mu_);
    int64_t oldest = 0;
    if (!pending_.empty()) {
      auto first = std::min_element(pending_.begin(), pending_.end(), [](auto& a, auto& b) {
                     return a.second < b.second;
                   })->second;
      oldest = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
    }
    return {{"sent", sent_},
            {"answered", answered_},
            {"unanswered", pending_.size()},
            {"duplicates", duplicates_},
            {"empty", empty_},
            {"polls", polls_},
            {"sending", sending_.load()},
            {"oldest_unanswered_ms", oldest}};
  }

 private:
  void getUpdates(const json& body, httplib::Response& res) {
    int64_t offset = 0;
    int timeout = 0;
    if (body.is_object()) {
      offset = std::atoll(body.value("offset", "0").c_str());
      timeout = std::atoi(body.value("timeout", "0").c_str());
    }
    std::unique_lock lock(mu_);
    ++polls_;
    // What the bot has confirmed by asking past it is never sent again.
    while (!updates_.empty() && updates_.front().first < offset) updates_.pop_front();
    cv_.wait_for(lock, std::chrono::seconds(std::min(timeout, 10)),
                 [&] { return closing_ || !updates_.empty(); });
    std::string result = "{\"ok\":true,\"result\":[";
    for (size_t i = 0; i < updates_.size(); ++i) {
      if (i > 0)
        result += ",";
      result += updates_[i].second;
    }
    result += "]}";
    lock.unlock();
    res.set_content(result, "application/json");
  }

  void answered(const json& body) {
    if (!body.is_object())
      return;
    int64_t id = std::atoll(body.value("inline_query_id", "").c_str());
    bool hasResults =
        body.contains("results") && body["results"].is_array() && !body["results"].empty();
    std::scoped_lock lock(mu_);
    if (pending_.erase(id) == 0) {
      ++duplicates_;
      return;
    }
    ++answered_;
    if (!hasResults)
      ++empty_;
  }

  const Options options_;
  std::atomic<bool> sending_{true};
  // Guards everything below; cv_ wakes long polls when an update arrives or at shutdown.
  std::mutex mu_;
  std::condition_variable cv_;
  std::mt19937 rng_;                                     // used by the sending thread only
  std::deque<std::pair<int64_t, std::string>> updates_;  // not yet confirmed by the bot
  std::map<int64_t, Clock::time_point> pending_;         // sent, not answered: when sent
  int64_t nextID_ = 1;
  uint64_t sent_ = 0, answered_ = 0, duplicates_ = 0, empty_ = 0, polls_ = 0;
  bool closing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--quotes")
      o.quotes = v;
    else if (k == "--rate")
      o.rate = std::atof(v.c_str());
    else if (k == "--token")
      o.token = v;
    else if (k == "--seed")
      o.seed = static_cast<unsigned>(std::atoi(v.c_str()));
  }
  auto quotes = wordsOfQuotes(o.quotes);
  if (quotes.empty() || o.rate <= 0) {
    std::fprintf(stderr,
                 "usage: fake_bot_api_server --quotes FILE [--rate N] [--token T] [--seed S]\n"
                 "(FILE must hold quotes with words in them)\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Fake fake(o);
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.Post(R"(/bot([^/]*)/(\w+))",
              [&](const httplib::Request& req, httplib::Response& res) { fake.Handle(req, res); });
  server.Get("/stats", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(fake.Stats().dump(), "application/json");
  });
  server.Get("/stop", [&](const httplib::Request&, httplib::Response& res) {
    fake.StopSending();
    res.set_content("stopped\n", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "fake_bot_api_server: cannot listen\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  tests::ServingThread listener(server);
  std::thread sender([&] { fake.Send(quotes); });
  int sig = 0;
  sigwait(&set, &sig);
  fake.StopSending();
  fake.Shutdown();
  sender.join();
  listener.Stop();
  std::fprintf(stderr, "%s\n", fake.Stats().dump().c_str());
  return 0;
}
