// The Telegram client against a Bot API server that answers badly: bytes that are no JSON, a
// reply of 50 MB, JSON of the wrong shape, updates of unknown kinds or without usable IDs. Each
// is logged, the poller waits and then goes on serving, and the token appears nowhere.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "app/telegram/client.h"
#include "tests/fake_bot_api.h"
#include "tests/log_capture.h"

namespace app::telegram {
namespace {

using tests::FakeBotAPI;
using namespace std::chrono_literals;

// Drives a real client against a scripted fake server, then checks what the handlers saw, what was
// logged and which errors came back. Tests that poll keep the client in `client_`, run `Run` on
// `loop_`, wait for the expected handler calls, then stop and join before they read the final
// state. Tests of single calls use a local client and no thread. Replies are scripted before the
// request that is to receive them. `TearDown` searches the log of each test for the token.
class TelegramFaults : public ::testing::Test {
 protected:
  // Short waits keep the backoff in milliseconds: repeated failures wait 20, 40, 80, 160, then 160
  // ms again.
  ClientOptions options() {
    ClientOptions o;
    o.Token = FakeBotAPI::kToken;
    o.APIURL = api_.URL();
    o.PollTimeoutSeconds = 1;
    o.FirstRetryWait = 20ms;
    o.MaxRetryWait = 160ms;
    return o;
  }
  void TearDown() override {
    // Still joinable only when a failed ASSERT left the test before its own join. Destroying a
    // joinable `std::thread` would end the whole process.
    if (loop_.joinable()) {
      client_->Stop();
      loop_.join();
    }
    EXPECT_EQ(log_.Count(FakeBotAPI::kToken), 0u) << log_.Text();
    EXPECT_EQ(log_.Count("secret-token"), 0u) << log_.Text();
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to, and
  // the log capture goes last.
  tests::LogCapture log_;
  FakeBotAPI api_;
  std::unique_ptr<Client> client_;
  std::thread loop_;
};

TEST_F(TelegramFaults, PollerLogsBadRepliesBacksOffAndServesLaterUpdates) {
  auto c = Client::Create(options());
  ASSERT_TRUE(c.ok()) << c.status();
  client_ = std::move(*c);
  std::mutex mu;  // guards seen
  // Handlers run on several pool workers, so their order is not fixed. A multiset ignores that
  // order yet still shows a call made twice.
  std::multiset<std::string> seen;
  client_->HandleCommand("/cite", [&](Client&, const Message& m) {
    std::scoped_lock lock(mu);
    seen.insert(m.Text);
  });
  client_->HandleInlineQueries([&](Client&, const InlineQuery& q) {
    std::scoped_lock lock(mu);
    seen.insert("inline " + q.ID + " " + q.Query);
  });

  struct Case {
    int status;
    std::string body;
    std::string logged;
  };
  // Each row makes one failed poll. The last is a well-formed list, but none of its 8 entries
  // gives a usable ID, so the offset stays put and the poller backs off as after an error.
  // INT64_MAX is among them because the next offset, ID + 1, would overflow.
  const Case kCases[] = {
      {200, "{not json", "telegram getUpdates: the reply is not valid JSON"},
      {200, "", "telegram getUpdates: the reply is not valid JSON"},
      {200, "[{\"ok\":true}]", "telegram getUpdates: the reply is not a JSON object"},
      {200, R"({"ok":"yes","result":[]})", R"(the reply is not an "ok": true object)"},
      {200, R"({"ok":false,"description":5})", R"(the reply is not an "ok": true object)"},
      {200, R"({"ok":true})", "the reply holds no update list"},
      {200, R"({"ok":true,"result":{"update_id":1}})", "the reply holds no update list"},
      {200,
       R"({"ok":true,"result":[1,"x",null,{},{"update_id":"7"},{"update_id":1.5},)"
       R"({"update_id":9223372036854775807},{"update_id":18446744073709551615}]})",
       R"(dropped 8 update(s) without a valid "update_id")"},
  };
  // Queued before `Run` starts, since the poller asks at once. `Create` has sent only getMe and
  // used up none of these.
  for (const Case& k : kCases) api_.ReplyNext("getUpdates", k.status, k.body);
  api_.FailNextGetUpdates(FakeBotAPI::Fault::kHuge);
  // Kinds the bot does not serve, fields of the wrong types: ignored or read as empty.
  api_.AddRawUpdate(R"({"poll":{"id":"1","question":"?"}})");
  api_.AddRawUpdate(R"({"my_chat_member":{"chat":{"id":1}}})");
  // Ignored without a "Dropped update" line: the count of 2 checked below is taken up by the two
  // updates that follow.
  api_.AddRawUpdate(R"({"message":"not an object"})");
  api_.AddRawUpdate(R"({"message":{"chat":{"id":"1"},"text":["/cite"]}})");
  api_.AddRawUpdate(R"({"inline_query":{"id":7,"query":{"q":1},"from":"me"}})");
  api_.AddInlineQuery("q1", "still served");
  api_.AddMessage("/cite still served");

  loop_ = std::thread([this] { client_->Run(); });
  ASSERT_TRUE(api_.WaitUntilAllFetched(60s)) << log_.Text();
  // Fetched does not mean handled: the calls may still be queued or running. This waits up to 4 s
  // more and does not fail by itself; the comparison of `seen` reports what is missing.
  for (int i = 0; i < 400; ++i) {
    {
      std::scoped_lock lock(mu);
      if (seen.size() >= 2)
        break;
    }
    std::this_thread::sleep_for(10ms);
  }
  client_->Stop();
  // `Run` returns only after the queue is drained and the pool shut down, so no handler adds to
  // `seen` or to the log after this.
  loop_.join();
  {
    std::scoped_lock lock(mu);
    EXPECT_EQ(seen, (std::multiset<std::string>{"inline q1 still served", "/cite still served"}));
  }
  const std::string text = log_.Text();
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.body);
    EXPECT_NE(text.find(k.logged), std::string::npos) << text;
  }
  // 16777216 is 16 << 20, the default `MaxReplyBytes`, which `options()` leaves alone.
  EXPECT_NE(text.find("the reply is larger than 16777216 bytes"), std::string::npos) << text;
  // A chat ID as a string, an inline query ID as a number: never answered to chat "0" or query "".
  EXPECT_EQ(log_.Count("Dropped update "), 2u) << text;
  EXPECT_NE(text.find("its message has no chat with a numeric ID"), std::string::npos) << text;
  EXPECT_NE(text.find("its inline query has no ID string"), std::string::npos) << text;
  // The 8 rows plus the oversized reply make 9 failures, each logging one retry line.
  const size_t failures = std::size(kCases) + 1;
  EXPECT_EQ(log_.Count("Could not get new updates; trying again in "), failures) << text;
  // Each failure was followed by a wait (20 ms doubling up to 160 ms), not by a poll at once.
  auto polls = api_.RequestsFor("getUpdates");
  ASSERT_GT(polls.size(), failures);
  // Checks the shortest wait only, not the doubling; 15 ms leaves some slack below the configured
  // 20 ms. The last gap reads `polls[9]`, which the ASSERT above guarantees.
  for (size_t i = 0; i < failures; ++i)
    EXPECT_GE(polls[i + 1].At - polls[i].At, 15ms) << "poll " << i;
  // Leaves room for the polls that fetch the real updates, idle long polls and the confirming call
  // after Stop, but not for a poller that spins.
  EXPECT_LE(polls.size(), failures + 4);
}

TEST_F(TelegramFaults, CallsReportBadRepliesAsErrors) {
  struct Case {
    std::string method;
    int status;
    std::string body;
    std::string error;  // the whole error text
  };
  // Texts are compared whole, prefix included. An "error_code" given as a string adds no "(error
  // N)" suffix, while the number 429 does. The unreadable "retry_after" leaves the client without
  // a wait time, so that request is not sent again.
  const Case kCases[] = {
      {"sendMessage", 200, "<html>hi</html>", "telegram sendMessage: the reply is not valid JSON"},
      {"sendMessage", 200, R"({"ok":1,"result":{}})",
       R"(telegram sendMessage: the reply is not an "ok": true object)"},
      {"sendMessage", 502, "", "telegram sendMessage: HTTP status 502"},
      {"sendMessage", 400, R"({"ok":false,"error_code":"400","description":"Bad"})",
       "telegram sendMessage: Bad"},
      {"answerInlineQuery", 200, R"({"ok":true,"result":)",
       "telegram answerInlineQuery: the reply is not valid JSON"},
      {"answerInlineQuery", 429,
       R"({"ok":false,"error_code":429,"description":"Slow down","parameters":{"retry_after":"x"}})",
       "telegram answerInlineQuery: Slow down (error 429)"},
  };
  auto c = Client::Create(options());
  ASSERT_TRUE(c.ok()) << c.status();
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.body);
    api_.ReplyNext(k.method, k.status, k.body);
    // Any method other than "sendMessage" lands in `AnswerInlineQuery`, so a row for a third
    // method needs a branch here.
    trovel::Status st = k.method == "sendMessage" ? (*c)->SendMessage(1, "x")
                                                  : (*c)->AnswerInlineQuery("q", InlineAnswer());
    EXPECT_EQ(st.message(), k.error);
  }
  // The client is still good for the next call.
  EXPECT_TRUE((*c)->SendMessage(1, "after").ok());
}

TEST_F(TelegramFaults, ABadGetMeReplyFailsCreation) {
  struct Case {
    std::string body;
    std::string error;  // found in the error text
  };
  // The first two rows pass as successful calls and fail on the missing user name; the last two
  // already fail as replies.
  const Case kCases[] = {
      {R"({"ok":true,"result":{"id":"x","is_bot":"yes","username":7}})",
       "the reply holds no user with a user name"},
      {R"({"ok":true,"result":[1]})", "the reply holds no user with a user name"},
      {R"({"ok":"true"})", R"(the reply is not an "ok": true object)"},
      {"[]", "the reply is not a JSON object"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.body);
    api_.ReplyNext("getMe", 200, k.body);
    // getMe is sent only by `Create`, so each row needs a client of its own.
    auto c = Client::Create(options());
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.status().message().find(k.error), std::string::npos) << c.status();
    // `rfind` from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(c.status().message().rfind("telegram getMe: ", 0), 0u) << c.status();
  }
  // A 50 MB getMe reply: refused at the cap instead of read whole.
  ClientOptions o = options();
  o.MaxReplyBytes = 1 << 20;
  // 3 MiB of text against a cap of 1 MiB. The body is a valid JSON string, so if read whole it
  // would fail with a different error.
  api_.ReplyNext("getMe", 200, "\"" + std::string(3 << 20, 'x') + "\"");
  auto c = Client::Create(o);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.status().message().find("the reply is larger than 1048576 bytes"), std::string::npos)
      << c.status();
}

// Waits (up to 20 s) until `seen` holds `n` entries.
bool waitForSeen(std::mutex& mu, const std::multiset<std::string>& seen, size_t n) {
  for (int i = 0; i < 2000; ++i) {
    {
      // The lock is released before the sleep, so that handlers can insert meanwhile.
      std::scoped_lock lock(mu);
      if (seen.size() >= n)
        return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(TelegramFaults, AnUnreadableUpdateIsSkippedPastAndTheOthersServed) {
  auto c = Client::Create(options());
  ASSERT_TRUE(c.ok()) << c.status();
  client_ = std::move(*c);
  std::mutex mu;  // guards seen
  std::multiset<std::string> seen;
  client_->HandleCommand("/cite", [&](Client&, const Message& m) {
    std::scoped_lock lock(mu);
    seen.insert(m.Text);
  });
  client_->HandleInlineQueries([&](Client&, const InlineQuery& q) {
    std::scoped_lock lock(mu);
    seen.insert(q.ID + " " + q.Query);
  });
  // Lone surrogates read as U+FFFD; a number past double range makes its update unreadable.
  api_.AddRawUpdate(R"({"inline_query":{"id":"s1","query":"lone \udfff and \ud800"}})");
  // The returned ID is the one the log must name as skipped.
  const int64_t bad =
      api_.AddRawUpdate(R"({"message":{"chat":{"id":1},"text":"/cite x","n":1e400}})");
  api_.AddMessage("/cite after 1");
  // A proper surrogate pair, unlike the lone halves above, decodes to one character, U+10000.
  api_.AddRawUpdate(R"({"message":{"chat":{"id":1},"text":"/cite \ud800\udc00 pair"}})");
  api_.AddInlineQuery("q2", "after 2");
  api_.AddMessage("/cite after 3");

  loop_ = std::thread([this] { client_->Run(); });
  ASSERT_TRUE(api_.WaitUntilAllFetched(20s)) << log_.Text();
  // Six updates were added and one is unreadable, which leaves five.
  ASSERT_TRUE(waitForSeen(mu, seen, 5));
  client_->Stop();
  loop_.join();
  {
    std::scoped_lock lock(mu);
    EXPECT_EQ(seen,
              (std::multiset<std::string>{"s1 lone \uFFFD and \uFFFD", "/cite after 1",
                                          "/cite \U00010000 pair", "q2 after 2", "/cite after 3"}));
  }
  EXPECT_EQ(log_.Count("skipped update "), 1u) << log_.Text();
  EXPECT_EQ(log_.Count(fmt::format("skipped update {}: it could not be read", bad)), 1u)
      << log_.Text();
  // Skipping past a bad update moves the offset, which counts as progress, so no backoff starts.
  EXPECT_EQ(log_.Count("Could not get new updates"), 0u) << log_.Text();
}

TEST_F(TelegramFaults, EachUpdateIDIsHandledOnceWhenPolling) {
  auto c = Client::Create(options());
  ASSERT_TRUE(c.ok()) << c.status();
  client_ = std::move(*c);
  std::mutex mu;  // guards seen
  std::multiset<std::string> seen;
  client_->HandleCommand("/cite", [&](Client&, const Message& m) {
    std::scoped_lock lock(mu);
    seen.insert(m.Text);
  });
  auto update = [](int id, std::string_view text) {
    // Doubled braces are literal ones to fmt. `text` goes in unescaped, so it must hold nothing
    // that JSON would escape.
    return fmt::format(R"({{"update_id":{},"message":{{"chat":{{"id":1}},"text":"/cite {}"}}}})",
                       id, text);
  };
  auto reply = [](std::vector<std::string> updates) {
    return fmt::format(R"({{"ok":true,"result":[{}]}})", fmt::join(updates, ","));
  };
  // A proxy that repeats updates within a reply, then ones already received, then only old ones.
  api_.ReplyNext("getUpdates", 200, reply({update(10, "a"), update(10, "a"), update(11, "b")}));
  api_.ReplyNext("getUpdates", 200, reply({update(10, "a"), update(11, "b"), update(12, "c")}));
  api_.ReplyNext("getUpdates", 200, reply({update(9, "old")}));
  api_.AddMessage("/cite d");

  loop_ = std::thread([this] { client_->Run(); });
  ASSERT_TRUE(api_.WaitUntilAllFetched(20s)) << log_.Text();
  ASSERT_TRUE(waitForSeen(mu, seen, 4));
  client_->Stop();
  loop_.join();
  {
    std::scoped_lock lock(mu);
    EXPECT_EQ(seen, (std::multiset<std::string>{"/cite a", "/cite b", "/cite c", "/cite d"}));
  }
  const auto polls = api_.RequestsFor("getUpdates");
  ASSERT_GE(polls.size(), 4u);
  // The offset travels as a decimal string. IDs 10, 10, 11 move it from 1 to 12; then 10 and 11
  // are below it and 12 moves it to 13; the lone 9 leaves it at 13.
  EXPECT_EQ(polls[1].JSON().value("offset", ""), "12");
  EXPECT_EQ(polls[2].JSON().value("offset", ""), "13");
  EXPECT_EQ(polls[3].JSON().value("offset", ""), "13");
  // One line per reply, not per update: the three replies drop 1, 2 and 1 updates.
  EXPECT_EQ(log_.Count("received before"), 3u) << log_.Text();
  // A reply of nothing but old updates is waited on, not polled again at once.
  EXPECT_EQ(log_.Count("Could not get new updates"), 1u) << log_.Text();
}

}  // namespace
}  // namespace app::telegram
