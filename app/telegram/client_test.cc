// The Telegram client against the fake Bot API server: start-up, long polling, dispatch rules,
// concurrency of handlers, fault recovery and the secrecy of the token.
#include "app/telegram/client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "tests/fake_bot_api.h"
#include "tests/log_capture.h"

namespace app::telegram {
namespace {

using tests::FakeBotAPI;
using namespace std::chrono_literals;

class ClientTest : public ::testing::Test {
 protected:
  ClientOptions options(std::string_view token = FakeBotAPI::kToken) {
    ClientOptions o;
    o.Token = token;
    o.APIURL = api_.URL();
    return o;
  }
  std::unique_ptr<Client> connect() {
    auto c = Client::Create(options());
    EXPECT_TRUE(c.ok()) << c.status();
    return c ? std::move(*c) : nullptr;
  }
  // Runs the client's loop on a thread until the end of the test (or stop()).
  void run(Client& c) {
    client_ = &c;
    loop_ = std::thread([&c] { c.Run(); });
  }
  // Stops the loop and waits for it: every dispatched handler has then returned.
  void stop() {
    if (client_ != nullptr) {
      client_->Stop();
      loop_.join();
      client_ = nullptr;
    }
  }
  void TearDown() override {
    stop();
    EXPECT_EQ(log_.Count(FakeBotAPI::kToken), 0u) << log_.Text();
    EXPECT_EQ(log_.Count("secret-token"), 0u) << log_.Text();
  }

  tests::LogCapture log_;
  FakeBotAPI api_;
  Client* client_ = nullptr;
  std::thread loop_;
};

// Messages a test's handlers received, from any thread.
struct Received {
  std::mutex mu;  // guards texts
  std::vector<std::string> texts;
  void add(std::string t) {
    std::scoped_lock lock(mu);
    texts.push_back(std::move(t));
  }
  std::multiset<std::string> all() {
    std::scoped_lock lock(mu);
    return {texts.begin(), texts.end()};
  }
};

TEST_F(ClientTest, ConnectsWithGetMeThenPollsFromOffsetOne) {
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Me().Username, FakeBotAPI::kUsername);
  EXPECT_EQ(c->Me().ID, 42);
  api_.AddMessage("first");
  api_.AddMessage("second");
  run(*c);
  ASSERT_TRUE(api_.WaitUntilAllFetched());
  api_.AddMessage("third");
  ASSERT_TRUE(api_.WaitUntilAllFetched());
  stop();

  auto reqs = api_.Requests();
  ASSERT_GE(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].Method, "getMe");
  EXPECT_EQ(reqs[0].Token, FakeBotAPI::kToken);
  std::vector<std::string> polls;
  for (const auto& r : reqs) {
    EXPECT_EQ(r.ContentType, "application/json") << r.Method;
    if (r.Method == "getUpdates")
      polls.push_back(r.Body);
  }
  // Updates 100 and 101 come in the first reply, 102 in a later one.
  ASSERT_GE(polls.size(), 3u);
  EXPECT_EQ(polls[0], R"({"offset":"1","timeout":"10"})");
  EXPECT_EQ(polls[1], R"({"offset":"102","timeout":"10"})");
  // The poll for 103 was cut short: 100 to 102 are confirmed once more on the way out.
  EXPECT_EQ(polls[polls.size() - 2], R"({"offset":"103","timeout":"10"})");
  EXPECT_EQ(polls.back(), R"({"offset":"103","timeout":"0"})");
}

// Stop ends fetching at once, yet every update already fetched is handled, and the last of
// them is confirmed with one getUpdates that returns at once.
TEST_F(ClientTest, StopHandlesWhatWasFetchedThenConfirmsIt) {
  ClientOptions o = options();
  o.QueueCapacity = 1;
  o.Workers = 1;
  auto created = Client::Create(o);
  ASSERT_TRUE(created.ok()) << created.status();
  Client& c = **created;
  Received got;
  std::promise<void> firstStarted, release;
  std::shared_future<void> released = release.get_future().share();
  c.HandleCommand("/cite", [&](Client&, const Message& m) {
    if (m.Text == "/cite 0") {
      firstStarted.set_value();
      released.wait();
    }
    got.add(m.Text);
  });
  // All in the first reply, so all fetched once the first handler runs; the queue and the pool
  // hold one each, so most are still waiting for a place when Stop comes.
  std::vector<std::string> texts;
  for (int i = 0; i < 6; ++i) {
    texts.push_back(fmt::format("/cite {}", i));
    api_.AddMessage(texts.back());
  }
  run(c);
  firstStarted.get_future().wait();
  c.Stop();
  const size_t pollsAtStop = api_.RequestsFor("getUpdates").size();
  release.set_value();
  loop_.join();
  client_ = nullptr;

  EXPECT_EQ(got.all(), std::multiset<std::string>(texts.begin(), texts.end()));
  auto polls = api_.RequestsFor("getUpdates");
  ASSERT_EQ(polls.size(), pollsAtStop + 1);
  EXPECT_EQ(polls.back().Body, R"({"offset":"106","timeout":"0"})");
  EXPECT_EQ(polls.front().Body, R"({"offset":"1","timeout":"10"})");
  // Confirmed: a client starting afresh is not sent them again.
  auto fresh = connect();
  ASSERT_TRUE(fresh);
  auto again = fresh->Call("getUpdates", nlohmann::ordered_json{{"offset", "1"}, {"timeout", "0"}});
  ASSERT_TRUE(again.ok()) << again.status();
  EXPECT_EQ(*again, nlohmann::json::array());
}

// A final confirmation that fails is logged; Run returns all the same.
TEST_F(ClientTest, AFailedFinalConfirmationIsLogged) {
  auto c = connect();
  ASSERT_TRUE(c);
  std::promise<void> handled;
  c->HandleCommand("/cite", [&](Client&, const Message&) { handled.set_value(); });
  api_.ReplyToPollsWithoutWait(502, R"({"ok":false,"error_code":502,"description":"Bad Gateway"})");
  api_.AddMessage("/cite x");
  run(*c);
  handled.get_future().wait();
  stop();
  EXPECT_EQ(log_.Count("Could not confirm the updates handled last: telegram getUpdates: Bad "
                       "Gateway (error 502)"),
            1u)
      << log_.Text();
  EXPECT_EQ(api_.RequestsFor("getUpdates").back().Body, R"({"offset":"101","timeout":"0"})");
}

TEST(ParseCommand, MatchesBytesEvenOnInvalidUTF8) {
  struct Case {
    std::string text;
    bool matches;
    std::string name, bot, payload;
  };
  const Case kCases[] = {
      {"/cite hello world", true, "/cite", "", "hello world"},
      {"/cite", true, "/cite", "", ""},
      {"/cite@Bot_1 x", true, "/cite", "Bot_1", "x"},
      {"/cite\nx", true, "/cite", "", "x"},
      {"/cite \xff\xfe", true, "/cite", "", "\xff\xfe"},
      {"/cite\xff", false, "", "", ""},
      {"/cité", false, "", "", ""},
      {"cite x", false, "", "", ""},
      {" /cite", false, "", "", ""},
      {"/", false, "", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto got = ParseCommand(c.text);
    ASSERT_EQ(got.has_value(), c.matches);
    if (got) {
      EXPECT_EQ(got->Name, c.name);
      EXPECT_EQ(got->BotName, c.bot);
      EXPECT_EQ(got->Payload, c.payload);
    }
  }
}

TEST_F(ClientTest, DispatchesCommandsTextsAndOnlyNewMessages) {
  auto c = connect();
  ASSERT_TRUE(c);
  Received cite, hello;
  c->HandleCommand("/cite", [&](Client&, const Message& m) { cite.add(m.Text); });
  c->HandleText("hello", [&](Client&, const Message& m) { hello.add(m.Text); });
  c->HandleText("/cite@OtherBot x", [&](Client&, const Message& m) { hello.add(m.Text); });
  struct Case {
    std::string text;
    std::string kind = "message";
  };
  const Case kCases[] = {
      {"/cite a"},
      {"/cite"},
      {"/cite@QuoteBot b"},
      {"/cite@quotebot c"},
      {"/cite\td"},
      {"/cite@OtherBot x"},  // another bot's: ignored, even by the text handler
      {"/citex"},
      {"\x07/cite e"},
      {"hello"},
      {"hello there"},
      {"x /cite"},
      {"/cite f", "edited_message"},
      {"/cite g", "channel_post"},
  };
  for (const Case& k : kCases) api_.AddMessage(k.text, 1001, k.kind);
  // Invalid UTF-8 from the server reaches the handler with U+FFFD in place of each bad byte.
  api_.AddRawUpdate(
      "{\"message\":{\"message_id\":9,\"chat\":{\"id\":1,\"type\":\"private\"},"
      "\"text\":\"/cite \xff\xfe\"}}");
  api_.AddMessage("/cite last");
  run(*c);
  ASSERT_TRUE(api_.WaitUntilAllFetched());
  // Handlers run concurrently: wait for the last one, then stop, which waits for them all.
  for (int i = 0; i < 200 && cite.all().count("/cite last") == 0; ++i)
    std::this_thread::sleep_for(50ms);
  stop();
  EXPECT_EQ(cite.all(), (std::multiset<std::string>{
                            "/cite a", "/cite", "/cite@QuoteBot b", "/cite@quotebot c", "/cite\td",
                            "/cite \xEF\xBF\xBD\xEF\xBF\xBD", "/cite last"}));
  EXPECT_EQ(hello.all(), (std::multiset<std::string>{"hello"}));
}

TEST_F(ClientTest, ASlowHandlerDoesNotHoldUpTheOthers) {
  auto c = connect();
  ASSERT_TRUE(c);
  std::promise<void> fastRan;
  std::future<void> fastDone = fastRan.get_future();
  std::atomic<bool> slowSawFast{false};
  std::atomic<int> inline_{0};
  c->HandleCommand("/slow", [&](Client&, const Message&) {
    slowSawFast = fastDone.wait_for(20s) == std::future_status::ready;
  });
  c->HandleCommand("/fast", [&](Client&, const Message&) { fastRan.set_value(); });
  c->HandleInlineQueries([&](Client&, const InlineQuery& q) {
    if (q.ID == "q1" && q.Query == "words")
      ++inline_;
  });
  api_.AddMessage("/slow");
  api_.AddInlineQuery("q1", "words");
  api_.AddMessage("/fast");
  run(*c);
  ASSERT_TRUE(api_.WaitUntilAllFetched());
  fastDone.wait_for(20s);
  stop();
  EXPECT_TRUE(slowSawFast);
  EXPECT_EQ(inline_, 1);
}

TEST_F(ClientTest, AFailingHandlerIsLoggedAndTheBotGoesOn) {
  auto c = connect();
  ASSERT_TRUE(c);
  Received got;
  c->HandleCommand("/boom", [](Client&, const Message&) { throw std::runtime_error("kaboom"); });
  c->HandleCommand("/cite", [&](Client&, const Message& m) { got.add(m.Text); });
  api_.AddMessage("/boom");
  api_.AddMessage("/cite after");
  run(*c);
  ASSERT_TRUE(api_.WaitUntilAllFetched());
  for (int i = 0; i < 200 && got.all().empty(); ++i) std::this_thread::sleep_for(50ms);
  stop();
  EXPECT_EQ(got.all(), (std::multiset<std::string>{"/cite after"}));
  EXPECT_EQ(log_.Count("kaboom"), 1u) << log_.Text();
}

TEST_F(ClientTest, PollerRecoversFromFaultsWaitingBetweenTries) {
  auto c = connect();
  ASSERT_TRUE(c);
  Received got;
  c->HandleCommand("/cite", [&](Client&, const Message& m) { got.add(m.Text); });
  api_.FailNextGetUpdates(FakeBotAPI::Fault::kHTTP500);
  api_.FailNextGetUpdates(FakeBotAPI::Fault::kErrorReply);
  api_.FailNextGetUpdates(FakeBotAPI::Fault::kDrop);
  api_.FailNextGetUpdates(FakeBotAPI::Fault::kTooManyRequests, 2);
  api_.AddMessage("/cite recovered");
  run(*c);
  ASSERT_TRUE(api_.WaitUntilAllFetched(60s));
  for (int i = 0; i < 200 && got.all().empty(); ++i) std::this_thread::sleep_for(50ms);
  stop();
  EXPECT_EQ(got.all(), (std::multiset<std::string>{"/cite recovered"}));

  auto polls = api_.RequestsFor("getUpdates");
  ASSERT_GE(polls.size(), 5u);
  // Four failures, then the poll that got the update: no more tries than that, each after a
  // wait: 0.5 s, 1 s, 2 s, then the 2 s the 429 reply asked for.
  auto gap = [&](size_t i) { return polls[i + 1].At - polls[i].At; };
  EXPECT_GE(gap(0), 450ms);
  EXPECT_GE(gap(1), 950ms);
  EXPECT_GE(gap(2), 1950ms);
  EXPECT_GE(gap(3), 1950ms);
  EXPECT_LE(polls.size(), 7u);
  const std::string text = log_.Text();
  EXPECT_NE(text.find("HTTP status 500"), std::string::npos) << text;
  EXPECT_NE(text.find("Bad Gateway for bot<token> (error 502)"), std::string::npos) << text;
  EXPECT_NE(text.find("Too Many Requests: retry later (error 429)"), std::string::npos) << text;
  EXPECT_EQ(log_.Count("Could not get new updates"), 4u) << text;
}

TEST_F(ClientTest, ConnectionFailuresNameNoToken) {
  struct Case {
    std::string token;
    std::string url;  // empty: the fake's
    std::string error;
  };
  const Case kCases[] = {
      {"999:wrong-secret-token-value", "", "Unauthorized (error 401)"},
      {"", "", "Not Found (error 404)"},
      {std::string(FakeBotAPI::kToken), "http://127.0.0.1:9", "telegram getMe: "},
      // Not of a token's form: refused before any request, the token named, its value not.
      {"123:secret-token with space", "", "the bot token (TELEGRAM_TOKEN) is malformed"},
      {"123:secret-token\n", "", "the bot token (TELEGRAM_TOKEN) is malformed"},
      {"123:secret-token/x", "", "the bot token (TELEGRAM_TOKEN) is malformed"},
      {"abc:secret-token", "", "the bot token (TELEGRAM_TOKEN) is malformed"},
      {":secret-token", "", "the bot token (TELEGRAM_TOKEN) is malformed"},
      {"123secret-token", "", "the bot token (TELEGRAM_TOKEN) is malformed"},
      {"123:", "", "the bot token (TELEGRAM_TOKEN) is malformed"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.error);
    ClientOptions o = options(k.token);
    if (!k.url.empty())
      o.APIURL = k.url;
    auto c = Client::Create(o);
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.status().message().find(k.error), std::string::npos) << c.status();
    EXPECT_EQ(c.status().message().find("secret-token"), std::string::npos) << c.status();
  }
  // Only the well-formed ones and the empty one reached the server.
  EXPECT_EQ(api_.RequestsFor("getMe").size(), 2u);
}

TEST(WellFormedToken, DigitsColonThenTokenCharacters) {
  for (const char* good : {"1:a", "123456789:AAF-secret_XYZ", "0:-_-",
                           "42:"
                           "0123456789"})
    EXPECT_TRUE(WellFormedToken(good)) << good;
  for (const char* bad : {"", ":", "1:", ":a", "a:b", "1:a:b", "1:a b", "1 :a", "1:a\t", "1:é",
                          "-1:a", "1:a/b", "1:a%3A"})
    EXPECT_FALSE(WellFormedToken(bad)) << bad;
}

TEST_F(ClientTest, SendMessageAndAnswerInlineQueryWireForms) {
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->SendMessage(-1001234567890123, "h\xC3\xA9 & <b>").ok());
  InlineAnswer answer;
  answer.Results.resize(2);
  answer.Results[1].ID = "x";
  EXPECT_TRUE(c->AnswerInlineQuery("q7", answer).ok());
  api_.SetAnswerInlineQueryError("Bad Request: QUERY_ID_INVALID");
  trovel::Status st = c->AnswerInlineQuery("q8", answer);
  EXPECT_EQ(st.message(), "telegram answerInlineQuery: Bad Request: QUERY_ID_INVALID (error 400)");

  auto sends = api_.RequestsFor("sendMessage");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].Body, "{\"chat_id\":\"-1001234567890123\",\"text\":\"h\xC3\xA9 & <b>\"}");
  answer.Results.resize(1);
  answer.CacheTime = 0;
  answer.NextOffset = "10";
  answer.Button = InlineQueryResultsButton{"Ajoute moi", "ajoute_moi"};
  api_.SetAnswerInlineQueryError("");
  EXPECT_TRUE(c->AnswerInlineQuery("q9", answer).ok());

  auto answers = api_.RequestsFor("answerInlineQuery");
  ASSERT_EQ(answers.size(), 3u);
  const std::string result0 =
      R"({"id":"0","type":"video","input_message_content":{"message_text":"",)"
      R"("disable_web_page_preview":false},"video_url":"","mime_type":"","thumb_url":"",)"
      R"("title":""})";
  // No cache time and no button: both keys left out; a cache time of 0 is still written.
  EXPECT_EQ(answers[0].Body,
            R"({"inline_query_id":"q7","results":[)" + result0 +
                R"(,{"id":"x","type":"video","input_message_content":{"message_text":"",)"
                R"("disable_web_page_preview":false},"video_url":"","mime_type":"","thumb_url":"",)"
                R"("title":""}],"is_personal":false,"next_offset":""})");
  EXPECT_EQ(answers[2].Body,
            R"({"inline_query_id":"q9","results":[)" + result0 +
                R"(],"cache_time":0,"is_personal":false,"next_offset":"10",)"
                R"("button":{"text":"Ajoute moi","start_parameter":"ajoute_moi"}})");
}

// A 429 reply to sendMessage or answerInlineQuery: the same request once more after the wait it
// asks for when that is at most 5 s, and never a third time.
TEST_F(ClientTest, TooManyRequestsIsRetriedOnceAfterAShortWait) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto tooMany = [](int retryAfter) {
    if (retryAfter == 0)
      return std::string(R"({"ok":false,"error_code":429,"description":"Too Many Requests"})");
    return fmt::format(
        R"({{"ok":false,"error_code":429,"description":"Too Many Requests: retry after {0}",)"
        R"("parameters":{{"retry_after":{0}}}}})",
        retryAfter);
  };
  struct Case {
    std::vector<int> replies;  // retry_after of each 429 reply scripted before success
    bool ok;
    size_t requests;
  };
  const Case kCases[] = {
      {{1}, true, 2},
      {{1, 1}, false, 2},
      {{6}, false, 1},
      {{0}, false, 1},  // a 429 without retry_after
  };
  const std::function<trovel::Status(Client&)> kCalls[] = {
      [](Client& cl) { return cl.SendMessage(5, "hi"); },
      [](Client& cl) {
        InlineAnswer a;
        a.Results.resize(1);
        return cl.AnswerInlineQuery("q1", a);
      },
  };
  const char* const kMethods[] = {"sendMessage", "answerInlineQuery"};
  for (size_t m = 0; m < 2; ++m) {
    for (const Case& k : kCases) {
      SCOPED_TRACE(fmt::format("{} {}", kMethods[m], fmt::join(k.replies, ",")));
      for (int after : k.replies) api_.ReplyNext(kMethods[m], 429, tooMany(after));
      const size_t before = api_.RequestsFor(kMethods[m]).size();
      trovel::Status st = kCalls[m](*c);
      EXPECT_EQ(st.ok(), k.ok) << st;
      if (!k.ok) {
        EXPECT_NE(st.message().find("(error 429)"), std::string::npos) << st;
      }
      auto sent = api_.RequestsFor(kMethods[m]);
      ASSERT_EQ(sent.size() - before, k.requests);
      if (k.requests == 2) {
        EXPECT_EQ(sent[before + 1].Body, sent[before].Body);
        EXPECT_GE(sent[before + 1].At - sent[before].At, 950ms);
      }
    }
  }
  EXPECT_EQ(log_.Count("not sent again: the server asks to wait 6 s"), 2u) << log_.Text();
  EXPECT_EQ(log_.Count("not sent again: the server says not when"), 2u) << log_.Text();
}

}  // namespace
}  // namespace app::telegram
