// Webhook mode of the bot against the fake Bot API server: what each post is answered, that a
// post is answered only once its update is handled, that a full handler pool turns posts away at
// once, and that stopping leaves the webhook set. Built to run under ThreadSanitizer as well.
#include "app/bot/webhook.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/bot/bot.h"
#include "tests/fake_bot_api.h"
#include "tests/log_capture.h"

namespace app::bot {
namespace {

using app::quote::Quote;
using tests::FakeBotAPI;
using namespace std::chrono_literals;

// Drives the webhook bot end to end: RunBot works on a thread of its own, a fake API server
// records and answers its calls, and the test posts updates to it over loopback HTTP. The
// listener's port is known only from the captured log, so a test waits for that before it posts.
// Log capture, API server and bot are declared in this order, so the bot is stopped and joined
// before the two it uses are destroyed. One constant secret is shared by the bot's settings, the
// request headers and the checks that it does not leak into the log.
constexpr std::string_view kSecret = "hook-Secret_0123456789";

TEST(WebhookPath, IsWhatFollowsTheHost) {
  struct Case {
    std::string_view url, path;
  };
  // The port and the query are left out of the path, and a URL with no path gives "/".
  const Case kCases[] = {
      {"https://bot.test/hook/abc", "/hook/abc"},
      {"https://bot.test", "/"},
      {"https://bot.test:8443/h?x=1", "/h"},
      {"http://127.0.0.1:9/", "/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WebhookPath(c.url), c.path);
  }
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  // Covers an empty value, a shorter one, a longer one, and a difference in the last and in the
  // first character.
  for (std::string_view other : {"", "ab", "abd", "abcd", "xbc"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(ConstantTimeEqual("abc", other));
  }
}

// The bot in webhook mode on a thread of this test, with `workers` handlers.
class WebhookBot {
 public:
  explicit WebhookBot(FakeBotAPI& api, size_t workers = 4) {
    settings_.TelegramToken = FakeBotAPI::kToken;
    settings_.TelegramAPIURL = api.URL();
    settings_.PageBaseURL = "https://site.test";
    settings_.WebhookURL = "https://bot.test/hook/x";
    settings_.WebhookSecret = kSecret;
    // Port 0 lets the system pick a free port, so tests do not collide; WaitUntilServing reads the
    // choice from the log.
    settings_.WebhookListen = {"127.0.0.1", 0};
    SearchFunc search = [](std::string_view text, int) -> trovel::Result<QuotePage> {
      if (text.find("cat") == std::string_view::npos)
        return trovel::Status::Error("Quote not found");
      return QuotePage{{{"The cat", "/c", "tc"}}, false};
    };
    // Started last, once the settings are complete, because the new thread reads them through
    // this.
    thread_ = std::thread([this, search, workers] {
      RunOptions o;
      o.Stop = stop_.get_token();
      o.Metrics = &metrics_;
      o.AdjustClient = [workers](telegram::ClientOptions& c) {
        // The pool size decides how many updates are handled at once; the full-pool test sets it
        // to 1.
        c.Workers = workers;
        // A short first wait keeps the retry test quick.
        c.FirstRetryWait = 10ms;
      };
      status_ = RunBot(settings_, search, o);
    });
  }
  ~WebhookBot() { Stop(); }

  // The port the listener logged, once it serves and the webhook is set.
  int WaitUntilServing(const tests::LogCapture& log) {
    const std::string needle = "Serving webhook posts on 127.0.0.1:";
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      const std::string text = log.Text();
      const size_t at = text.find(needle);
      // Both lines are required: the port alone does not show that start-up has finished. atoi
      // stops at the first character after the digits.
      if (at != std::string::npos && text.find("Bot started") != std::string::npos)
        return std::atoi(text.c_str() + at + needle.size());
    }
    // 0 means the 20 seconds ran out; callers assert a port above 0.
    return 0;
  }
  // May be called more than once: after the first join the thread is no longer joinable, and the
  // stored status is returned again. So a test can check the status and the destructor can still
  // call this.
  int Stop() {
    stop_.request_stop();
    return Wait();
  }
  // RunBot's status once it returns by itself.
  int Wait() {
    if (thread_.joinable())
      thread_.join();
    return status_;
  }
  Metrics& metrics() { return metrics_; }

 private:
  app::base::Settings settings_;
  Metrics metrics_;
  std::stop_source stop_;
  // Written by the bot's thread and read only after the join, so it needs no lock. It stays -1
  // until RunBot returns.
  int status_ = -1;
  std::thread thread_;
};

// Wraps the body under the key named by kind, next to the update ID, as in
// {"update_id":4,"message":{...}}.
std::string update(int64_t id, std::string_view kind, const nlohmann::json& body) {
  return nlohmann::json{{"update_id", id}, {std::string(kind), body}}.dump();
}

std::string cite(int64_t id, std::string_view text) {
  return update(id, "message",
                {{"message_id", 1}, {"chat", {{"id", 77}, {"type", "private"}}}, {"text", text}});
}

// The same number serves as update ID and as query ID, the latter as a string.
std::string inlineQuery(int64_t id, std::string_view text) {
  return update(id, "inline_query",
                {{"id", std::to_string(id)}, {"from", {{"id", 5}}}, {"query", text}});
}

TEST(WebhookBot, AnswersEachPostByItsRulesAndOnlyAfterHandlingIt) {
  tests::LogCapture log;
  FakeBotAPI api;
  WebhookBot bot(api);
  const int port = bot.WaitUntilServing(log);
  ASSERT_GT(port, 0) << log.Text();

  auto sets = api.RequestsFor("setWebhook");
  ASSERT_EQ(sets.size(), 1u);
  // The body is compared as text, so key order counts too. Doubled braces in the format string
  // stand for single ones.
  EXPECT_EQ(sets[0].Body, fmt::format(R"({{"url":"https://bot.test/hook/x","secret_token":"{}",)"
                                      R"("allowed_updates":["message","inline_query"]}})",
                                      kSecret));

  httplib::Client http("127.0.0.1", port);
  const httplib::Headers good = {{kSecretHeader, std::string(kSecret)}};
  struct Case {
    std::string_view name;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  // The wrong secret has the right length and differs only in its last digit, and "hook" is a true
  // prefix, so neither a length check nor a prefix match would be enough. The two updates that
  // lead to no action still get 200. The large body is one byte over the limit.
  const Case kCases[] = {
      {"no secret", {}, cite(1, "/cite cat"), 401},
      {"wrong secret", {{kSecretHeader, "hook-Secret_0123456788"}}, cite(2, "/cite cat"), 401},
      {"secret prefix", {{kSecretHeader, "hook"}}, cite(3, "/cite cat"), 401},
      {"not JSON", good, "{\"update_id\":", 400},
      {"not an object", good, "[1,2]", 400},
      {"no update ID", good, R"({"message":{"text":"/cite cat"}})", 200},
      {"no handler takes it", good, cite(4, "hello"), 200},
      {"too large", good, std::string(kMaxWebhookBody + 1, ' '), 413},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto res = http.Post("/hook/x", c.headers, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
  // The three posts with a missing or wrong secret carried a command that would have sent a
  // message, so an empty list shows they were not handled.
  EXPECT_TRUE(api.RequestsFor("sendMessage").empty());
  EXPECT_EQ(log.Count("Webhook: dropped an update without a valid \"update_id\""), 1u);
  EXPECT_EQ(log.Text().find(kSecret), std::string::npos);

  // The post's 200 comes after the handler's sendMessage has been answered.
  auto res = http.Post("/hook/x", good, cite(5, "/cite cat"), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto sends = api.RequestsFor("sendMessage");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].JSON().value("text", ""), "The cat");
  // The right secret on another path is still refused.
  auto other = http.Post("/other", good, cite(6, "/cite cat"), "application/json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);

  EXPECT_EQ(bot.metrics().Unhealthy(), std::nullopt);
  EXPECT_EQ(bot.Stop(), 0);
  // Never polled, and the webhook is left set for the next start.
  EXPECT_TRUE(api.RequestsFor("getUpdates").empty());
  EXPECT_TRUE(api.RequestsFor("deleteWebhook").empty());
}

TEST(WebhookBot, AFullPoolTurnsPostsAwayAtOnce) {
  tests::LogCapture log;
  FakeBotAPI api;
  api.HoldAnswersUntil(1000);  // answers wait until released below
  WebhookBot bot(api, /*workers=*/1);
  const int port = bot.WaitUntilServing(log);
  ASSERT_GT(port, 0) << log.Text();
  const httplib::Headers good = {{kSecretHeader, std::string(kSecret)}};

  // One handler runs (held in its answer), one waits in the queue: both posts wait for them.
  std::vector<std::thread> held;
  // Sized before the threads start, so each writes its own element without moving the others; they
  // are read only after the joins.
  std::vector<int> statuses(2, 0);
  auto post = [&](int i) {
    // i is captured by value because post returns while the thread still runs.
    held.emplace_back([&, i] {
      httplib::Client http("127.0.0.1", port);
      auto res = http.Post("/hook/x", good, inlineQuery(10 + i, "cat"), "application/json");
      statuses[i] = res ? res->status : -1;
    });
  };
  post(0);
  // The first post must occupy the only worker before the second is sent, or the second would not
  // be sure to wait in the queue.
  ASSERT_TRUE(api.WaitFor([](const auto& rs) {
    for (const auto& r : rs) {
      if (r.Method == "answerInlineQuery")
        return true;
    }
    return false;
  }));
  post(1);
  // The second post is queued once the depth shows it.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline &&
       bot.metrics().Text().find("quotebot_handler_queue_depth 1\n") == std::string::npos;)
    std::this_thread::sleep_for(5ms);
  httplib::Client http("127.0.0.1", port);
  auto full = http.Post("/hook/x", good, inlineQuery(12, "cat"), "application/json");
  ASSERT_TRUE(full) << httplib::to_string(full.error());
  // This answer arrives while both earlier posts are still held, so it did not wait for a free
  // worker.
  EXPECT_EQ(full->status, 503);

  // Released before the joins, since the held posts cannot finish without their answers.
  api.HoldAnswersUntil(1);
  for (auto& t : held) t.join();
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
  // Two calls for three posts: the one turned away did not reach a handler.
  EXPECT_EQ(api.RequestsFor("answerInlineQuery").size(), 2u);
  EXPECT_EQ(bot.Stop(), 0);
}

TEST(WebhookBot, SetWebhookIsTriedAgainOnServerErrorsAndARefusalEndsStartUp) {
  {
    // The inner scope ends the first bot, server and log capture before the second case makes its
    // own.
    tests::LogCapture log;
    FakeBotAPI api;
    api.ReplyNext("setWebhook", 500, R"({"ok":false,"error_code":500,"description":"oops"})");
    api.ReplyNext("setWebhook", 429,
                  R"({"ok":false,"error_code":429,"description":"Too Many Requests",)"
                  R"("parameters":{"retry_after":1}})");
    WebhookBot bot(api);
    ASSERT_GT(bot.WaitUntilServing(log), 0) << log.Text();
    // One request for the 500, one for the 429 and one that succeeds, hence two log lines about
    // trying again.
    EXPECT_EQ(api.RequestsFor("setWebhook").size(), 3u);
    EXPECT_EQ(log.Count("Could not set the webhook; trying again in "), 2u) << log.Text();
    EXPECT_EQ(bot.Stop(), 0);
  }
  tests::LogCapture log;
  FakeBotAPI api;
  // The refusal repeats the secret in its description, to check that the log shows "<secret>" in
  // its place.
  api.ReplyNext(
      "setWebhook", 400,
      fmt::format(R"({{"ok":false,"error_code":400,"description":"bad webhook {}"}})", kSecret));
  WebhookBot bot(api);
  // Wait requests no stop, so the status 1 comes from RunBot ending by itself.
  EXPECT_EQ(bot.Wait(), 1);
  EXPECT_EQ(api.RequestsFor("setWebhook").size(), 1u);
  EXPECT_EQ(log.Count("Could not set the webhook: telegram setWebhook: bad webhook <secret>"), 1u)
      << log.Text();
  EXPECT_EQ(log.Text().find(kSecret), std::string::npos) << log.Text();
  EXPECT_EQ(log.Count("Bot started"), 0u);
}

}  // namespace
}  // namespace app::bot
