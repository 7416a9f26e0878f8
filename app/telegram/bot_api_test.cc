// The Bot API reply and update readers and the message routing rule, without a server.
#include "app/telegram/bot_api.h"

#include <gtest/gtest.h>

#include <string>

namespace app::telegram {
namespace {

// The bot is "QuoteBot" in each row. Rows that aren't commands expect an empty command and
// payload, since the caller gets the text's parts only with kCommand.
TEST(RouteMessage, IgnoresCommandsOfOtherBotsAndBellTexts) {
  struct Case {
    std::string text;
    RouteKind kind;
    std::string command, payload;
  } cases[] = {
      {"", RouteKind::kNone, "", ""},
      {"\x07/cite x", RouteKind::kIgnored, "", ""},
      {"\x07hello", RouteKind::kIgnored, "", ""},
      {"/cite@OtherBot x", RouteKind::kIgnored, "", ""},
      {"/cite@quoteBOT x y\nz", RouteKind::kCommand, "/cite", "x y"},
      {"/cite", RouteKind::kCommand, "/cite", ""},
      {"/cite@", RouteKind::kText, "", ""},  // not a command: "@" needs a name
      {"hello", RouteKind::kText, "", ""},
      {" /cite", RouteKind::kText, "", ""},
  };
  for (const Case& c : cases) {
    MessageRoute r = RouteMessage(c.text, "QuoteBot");
    // EXPECT with the text streamed in, so one wrong row is named and the rest still run.
    EXPECT_EQ(r.Kind, c.kind) << c.text;
    EXPECT_EQ(r.Command, c.command) << c.text;
    EXPECT_EQ(r.Payload, c.payload) << c.text;
  }
}

TEST(ParseAPIReply, ErrorsAreValues) {
  struct Case {
    std::string body;
    long status;
    std::string error;  // empty: ok
  } cases[] = {
      {R"({"ok":true,"result":[1]})", 200, ""},
      {R"({"ok":true})", 200, ""},
      {R"({"ok":true,"result":1})", 502, "HTTP status 502"},
      {"not json", 200, "the reply is not valid JSON"},
      {"[1]", 200, "the reply is not a JSON object"},
      {R"({"ok":true,"result":[{"update_id":5,"n":1e400})", 200, "the reply is not valid JSON"},
      {R"({"ok":1e400,"result":[]})", 200, "the reply is not valid JSON"},
      {R"({"ok":true,"result":[1e400]} x)", 200, "the reply is not valid JSON"},
      {R"({"ok":false,"result":[1e400],"description":"no"})", 400, "no"},
      {"<html>", 502, "HTTP status 502"},
      {R"({"ok":1})", 200, "the reply is not an \"ok\": true object"},
      {R"({"ok":false,"error_code":"x","description":7})", 400, "HTTP status 400"},
      {R"({"ok":false,"error_code":429,"description":"Too Many Requests"})", 429,
       "Too Many Requests (error 429)"},
  };
  for (const Case& c : cases) {
    // Rows with 1e400 fail the normal parse. Where the rest of the reply is truncated, is followed
    // by garbage, or has the bad number in "ok" itself, it stays invalid JSON; where only the
    // result is affected, the description "no" is still found.
    APIReply r = ParseAPIReply(c.body, c.status);
    EXPECT_EQ(r.Result.ok(), c.error.empty()) << c.body;
    if (!r.Result.ok()) {
      // The whole message is compared, not a part of it, because the error code suffix and the
      // fallback texts are what tell these rows apart.
      EXPECT_EQ(r.Result.status().message(), c.error) << c.body;
    }
  }
  EXPECT_EQ(*ParseAPIReply(R"({"ok":true,"result":[1]})", 200).Result, nlohmann::json::array({1}));
  EXPECT_EQ(ParseAPIReply(R"({"ok":false,"parameters":{"retry_after":5}})", 429).RetryAfter, 5);
  // 1e9 is a whole number but is parsed as floating point, so it doesn't count as an integer and
  // no delay is set.
  EXPECT_EQ(ParseAPIReply(R"({"ok":false,"parameters":{"retry_after":1e9}})", 429).RetryAfter,
            std::nullopt);
  // There is no "ok" member at all, yet the delay is read, and cut down to the cap.
  EXPECT_EQ(ParseAPIReply(R"({"parameters":{"retry_after":99999}})", 429).RetryAfter, 3600);
  // A result nested a million deep is handed over without a recursive copy.
  const std::string deep =
      R"({"ok":true,"result":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  EXPECT_TRUE(ParseAPIReply(deep, 200).Result.ok());
}

TEST(ParseAPIReply, LoneSurrogateEscapesReadAsReplacementCharacters) {
  struct Case {
    std::string escaped;  // inside a JSON string
    std::string text;     // as read
  };
  const Case kCases[] = {
      {R"(\udfff)", "\uFFFD"},
      {R"(a\ud800)", "a\uFFFD"},
      {R"(\ud800\u0041)", "\uFFFDA"},
      {R"(\ud800\ud800\udc00)", "\uFFFD\U00010000"},
      {R"(\udc00\ud800)", "\uFFFD\uFFFD"},
      {R"(\ud83d\ude00)", "\U0001F600"},
      {R"(\\udfff)", "\\udfff"},  // an escaped backslash, then letters
      {R"(\"\udfff)", "\"\uFFFD"},
      {R"(\u00e9)", "é"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.escaped);
    // Every body also has a lone surrogate in the member name, so the repair must cover names as
    // well as values.
    const std::string body =
        R"({"ok":true,"result":[{"update_id":1,"k\ud800":")" + c.escaped + R"("}]})";
    APIReply r = ParseAPIReply(body, 200);
    ASSERT_TRUE(r.Result.ok()) << r.Result.status().message();
    // Looks the member up under its repaired name. If the name had come out differently, value()
    // would return the empty default and the comparison would fail. In the row with two high
    // surrogates and a low one, the first stands alone and the other two join into U+10000.
    EXPECT_EQ((*r.Result)[0].value("k\uFFFD", ""), c.text);
    // Once repaired, the text parses as a whole, so no update may be listed as unreadable.
    EXPECT_TRUE(r.Unreadable.empty());
  }
}

TEST(ParseAPIReply, UnreadableUpdatesAreLeftOutAndListed) {
  // Five elements hold an out-of-range number and two are sound. The string in update 9 contains
  // brackets, a brace and an escaped quote, which must not be taken for the end of the element.
  APIReply r = ParseAPIReply(
      R"({"ok":true,"result":[{"update_id":5,"n":1e400},{"update_id":6},)"
      R"({"n":-1e999,"update_id":7},{"n":[1e400]},{"update_id":"8","n":1e400},[1e400],)"
      R"({"update_id":9,"s":"}],\"x"}]})",
      200);
  ASSERT_TRUE(r.Result.ok()) << r.Result.status().message();
  EXPECT_EQ(*r.Result, nlohmann::json::parse(R"([{"update_id":6},{"update_id":9,"s":"}],\"x"}])"));
  // In reply order. The IDs 5 and 7 are recovered whether they stand before or after the bad
  // number; the other three have no ID, an ID that is a string, and no object to hold one.
  const std::vector<std::optional<int64_t>> unreadable = {5, 7, std::nullopt, std::nullopt,
                                                          std::nullopt};
  EXPECT_EQ(r.Unreadable, unreadable);
}

TEST(ParseUpdate, MalformedMessagesAndInlineQueriesAreMarked) {
  struct Case {
    std::string update;
    bool malformed;
  };
  // The malformed rows come down to a chat ID that reads as 0 or an inline query ID that reads as
  // empty. Negative chat IDs are valid, a message needs no text, a query text of the wrong type is
  // tolerated, and an update of another kind isn't malformed.
  const Case kCases[] = {
      {R"({"message":{"chat":{"id":"55"},"text":"/cite x"}})", true},
      {R"({"message":{"text":"/cite x"}})", true},
      {R"({"message":{"chat":[55],"text":"/cite x"}})", true},
      {R"({"message":{"chat":{"id":0},"text":"/cite x"}})", true},
      {R"({"message":{"chat":{"id":55.5},"text":"/cite x"}})", true},
      {R"({"inline_query":{"id":7,"query":"x"}})", true},
      {R"({"inline_query":{"id":"","query":"x"}})", true},
      {R"({"inline_query":{"query":"x"}})", true},
      {R"({"message":{"chat":{"id":-100123},"text":"/cite x"}})", false},
      {R"({"message":{"chat":{"id":55}}})", false},
      {R"({"inline_query":{"id":"7","query":7}})", false},
      {R"({"poll":{"id":7}})", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.update);
    // Only whether a reason was given is compared, so the wording can change freely.
    EXPECT_EQ(!ParseUpdate(nlohmann::json::parse(c.update)).Malformed.empty(), c.malformed);
  }
}

TEST(ParseUpdate, ReadsMessagesAndInlineQueries) {
  auto u = ParseUpdate(nlohmann::json::parse(R"({"update_id":7,"message":{"message_id":3,
      "chat":{"id":-1001234567890,"type":"supergroup"},"from":{"id":5,"is_bot":"no",
      "first_name":"A","username":"a"},"text":"/cite x"},"inline_query":{"id":"q"}})"));
  EXPECT_EQ(u.ID, 7);
  // ASSERT, because the lines below dereference the message.
  ASSERT_TRUE(u.Message);
  EXPECT_FALSE(u.InlineQuery);  // the message wins
  EXPECT_EQ(u.Message->Chat.ID, -1001234567890);
  EXPECT_EQ(u.Message->From->Username, "a");
  // The input has the string "no" for is_bot; a value that isn't a boolean reads as false.
  EXPECT_FALSE(u.Message->From->IsBot);
  EXPECT_EQ(u.Message->Text, "/cite x");
  auto q = ParseUpdate(nlohmann::json::parse(
      R"({"update_id":9223372036854775807,"inline_query":{"id":"q1","query":"hi","from":[]}})"));
  // This ID is INT64_MAX, which ParseUpdateID refuses, while the inline query beside it is still
  // read in full.
  EXPECT_EQ(q.ID, std::nullopt);
  ASSERT_TRUE(q.InlineQuery);
  EXPECT_EQ(q.InlineQuery->ID, "q1");
  EXPECT_EQ(q.InlineQuery->Query, "hi");
  // An array, a null, and an object whose ID and message both have the wrong type: each must give
  // an update with nothing set, and no exception.
  for (const char* bad : {"[]", "null", R"({"update_id":1.5,"message":7})"}) {
    auto b = ParseUpdate(nlohmann::json::parse(bad));
    EXPECT_FALSE(b.ID || b.Message || b.InlineQuery) << bad;
  }
}

}  // namespace
}  // namespace app::telegram
