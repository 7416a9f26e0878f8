// Many handler calls at once through one client: the fake Bot API server holds every inline
// answer until 64 of them are waiting together, so 64 handlers are surely in flight at the same
// time, sharing the client and the search. Built to run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/bot/bot.h"
#include "tests/fake_bot_api.h"
#include "tests/log_capture.h"

namespace app::bot {
namespace {

using app::quote::Quote;
using tests::FakeBotAPI;
using namespace std::chrono_literals;

// Sets the number of inline queries, the worker count and the hold alike. With fewer workers than
// the hold, the held answers could not reach it and would wait out the fake's time limit.
constexpr int kInFlight = 64;

TEST(BotConcurrency, SixtyFourInlineQueriesInFlightAreEachAnsweredOnce) {
  tests::LogCapture log;
  FakeBotAPI api;
  // Read-only after this point, searched from every handler thread.
  const std::map<std::string, std::vector<Quote>, std::less<>> table = {
      {"cat", {{"The cat", "/c", "tc"}, {"A cat & a dog", "/cd", "tcd"}}},
      {"dog", {{"A cat & a dog", "/cd", "tcd"}}},
      {"/cite cat", {{"The cat", "/c", "tc"}}},
  };
  std::atomic<int> searches{0};
  // Runs on many workers at once: the counter is atomic and the const map is only read, so no lock
  // is needed. std::less<> lets find take the string_view as it is.
  SearchFunc search = [&](std::string_view text, int) -> trovel::Result<QuotePage> {
    ++searches;
    auto it = table.find(text);
    if (it == table.end())
      return trovel::Status::Error("Quote not found");
    return QuotePage{it->second, false};
  };
  api.HoldAnswersUntil(kInFlight);
  // The parity of the number in the ID tells the checks below which query it was: even ones ask
  // for "cat" and odd ones for "dog".
  for (int i = 0; i < kInFlight; ++i)
    api.AddInlineQuery("q" + std::to_string(i), i % 2 == 0 ? "cat" : "dog");
  for (int i = 0; i < 16; ++i) api.AddMessage("/cite cat", 1000 + i);

  app::base::Settings settings;
  settings.TelegramToken = FakeBotAPI::kToken;
  settings.TelegramAPIURL = api.URL();
  settings.PageBaseURL = "https://site.test";
  std::stop_source stop;
  int status = -1;
  std::thread bot([&] {
    RunOptions o;
    o.Stop = stop.get_token();
    o.AdjustClient = [](telegram::ClientOptions& c) {
      c.Workers = kInFlight;
      c.PollTimeoutSeconds = 1;
    };
    status = RunBot(settings, search, o);
  });
  // The condition adds booleans as 0 or 1 and wants exact totals, so it waits for all 64 answers
  // and all 16 replies.
  const bool done = api.WaitFor(
      [](const std::vector<FakeBotAPI::Request>& rs) {
        size_t answers = 0, sends = 0;
        for (const auto& r : rs) {
          answers += r.Method == "answerInlineQuery";
          sends += r.Method == "sendMessage";
        }
        return answers == kInFlight && sends == 16;
      },
      60s);
  // Stop and join come before the first ASSERT, which returns from the test on failure: destroying
  // a thread still joinable would end the process. The join also makes status readable without a
  // lock.
  stop.request_stop();
  bot.join();
  ASSERT_TRUE(done) << log.Text();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(api.MaxAnswersInFlight(), static_cast<size_t>(kInFlight));
  EXPECT_EQ(searches.load(), kInFlight + 16);

  std::set<std::string> ids;
  for (const auto& r : api.RequestsFor("answerInlineQuery")) {
    auto body = r.JSON();
    ASSERT_TRUE(body.is_object()) << r.Body;
    const std::string id = body["inline_query_id"];
    // insert reports false when the ID is already in the set, which is how a second answer to one
    // query shows.
    EXPECT_TRUE(ids.insert(id).second) << "answered twice: " << id;
    // Each answer carries its own query's results, not a neighbour's.
    const size_t n = std::stoi(id.substr(1)) % 2 == 0 ? 2 : 1;
    // For example "q7" gives 7, which is odd, so one result titled "A cat & a dog" is expected;
    // "q8" must have two.
    ASSERT_EQ(body["results"].size(), n) << r.Body;
    EXPECT_EQ(body["results"][0]["title"], n == 2 ? "The cat" : "A cat & a dog");
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kInFlight));
  std::set<std::string> chats;
  for (const auto& r : api.RequestsFor("sendMessage")) {
    EXPECT_EQ(r.JSON()["text"], "The cat");
    chats.insert(r.JSON()["chat_id"]);
  }
  EXPECT_EQ(chats.size(), 16u);
  EXPECT_EQ(log.Count(FakeBotAPI::kToken), 0u);
}

TEST(BotConcurrency, ClientCallsFromManyThreadsAtOnce) {
  FakeBotAPI api;
  telegram::ClientOptions o;
  o.Token = FakeBotAPI::kToken;
  o.APIURL = api.URL();
  auto c = telegram::Client::Create(o);
  ASSERT_TRUE(c.ok()) << c.status();
  telegram::Client& client = **c;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kInFlight; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (!client.SendMessage(t, std::to_string(i)).ok())
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // A multiset keeps repeats: 64 threads with 10 messages each make 640 entries, ten of them for
  // the last thread's chat, "63".
  std::multiset<std::string> chats;
  for (const auto& r : api.RequestsFor("sendMessage")) chats.insert(r.JSON()["chat_id"]);
  EXPECT_EQ(chats.size(), static_cast<size_t>(kInFlight * 10));
  EXPECT_EQ(chats.count("63"), 10u);
}

}  // namespace
}  // namespace app::bot
