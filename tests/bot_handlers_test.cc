// Bot mode's serving steps (RunBot) with the cite and inline-query handlers, in process, against
// the fake Bot API server and a search function of the test's own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/bot/bot.h"
#include "tests/fake_bot_api.h"
#include "tests/log_capture.h"

namespace app::bot {
namespace {

using app::quote::Quote;
using tests::FakeBotAPI;
using namespace std::chrono_literals;

// A search over a fixed table: text -> all its quotes, best first, served ten at a time;
// anything else is "Quote not found".
class FakeSearch {
 public:
  explicit FakeSearch(std::map<std::string, std::vector<Quote>> table) : table_(std::move(table)) {}
  // The returned function keeps a pointer to this object, so the object must outlive the RunBot
  // call that uses it. Workers may call it at the same time: the records are written under mu_,
  // while table_ is const and is read without the lock.
  SearchFunc Func() {
    return [this](std::string_view text, int from) -> trovel::Result<QuotePage> {
      {
        std::scoped_lock lock(mu_);
        calls_.emplace_back(text);
        froms_.push_back(from);
      }
      // Notifies after the lock is released, so the woken waiter can take mu_ at once. The call is
      // recorded before the lookup, so searches that find nothing count too.
      called_.notify_all();
      auto it = table_.find(std::string(text));
      if (it == table_.end())
        return trovel::Status::Error("Quote not found");
      const std::vector<Quote>& all = it->second;
      QuotePage page;
      // With 25 quotes, from = 10 gives numbers 10 to 19 and More is true, as 25 > 20; from = 20
      // gives 20 to 24 and More is false. A start past the end gives an empty page, not an error.
      for (size_t i = from; i < all.size() && i < static_cast<size_t>(from) + 10; ++i)
        page.Quotes.push_back(all[i]);
      page.More = all.size() > static_cast<size_t>(from) + 10;
      return page;
    };
  }
  std::vector<std::string> Calls() {
    std::scoped_lock lock(mu_);
    return calls_;
  }
  // Workers run searches in no fixed order, so the offsets are returned as a multiset, which
  // compares equal whatever that order was.
  std::multiset<int> Froms() {
    std::scoped_lock lock(mu_);
    return {froms_.begin(), froms_.end()};
  }
  // Waits until `n` searches have begun, or `timeout` has passed.
  void WaitForCalls(size_t n, std::chrono::seconds timeout) {
    // A timeout is not reported here: the caller goes on, and the test's own checks on calls or
    // requests show what is missing.
    std::unique_lock lock(mu_);
    called_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }

 private:
  const std::map<std::string, std::vector<Quote>> table_;
  std::mutex mu_;  // guards calls_ and froms_; called_ wakes WaitForCalls on each call
  std::condition_variable called_;
  std::vector<std::string> calls_;
  std::vector<int> froms_;
};

// The pages differ in form: one with an ampersand in its query string, one with a leading slash,
// which gives "//p2" after the base URL, and one plain. The last has no thumbnail.
const std::vector<Quote> kThree = {
    {"Tom & <Jerry>", "p1?a=1&b=2", "https://img.test/1.jpg"},
    {"Second", "/p2", "https://img.test/2.jpg"},
    {"Third", "p3", ""},
};

// UTF-16 code units of well-formed UTF-8: one per code point, two from U+10000 on.
size_t unitsOf(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes have the top bits 10 and are skipped. A lead byte from 0xF0 on starts a
    // four-byte sequence, which is a surrogate pair in UTF-16: "é" (C3 A9) counts 1 and U+1F600
    // (F0 9F 98 80) counts 2.
    if ((c & 0xC0) != 0x80)
      n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

std::string times(size_t n, std::string_view s) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// 3 MB of text, code points of one, two, three and four bytes, so that no limit falls on a code
// point boundary by luck alone; and a page path longer than half a message.
const std::string kHuge = times(300000, "a&é€\U0001F600<");
const std::string kHugePage = "p/" + times(5000, "x");

// Runs RunBot on a thread of its own against the fake server. A test first sets configure_, queues
// its updates and sets expectedSearches_, then calls start and finish, and checks the recorded
// requests and the log after that. The loop thread writes status_, and finish reads it only after
// the join.
class BotTest : public ::testing::Test {
 protected:
  BotTest()
      : search_(
            {{"/cite hello", {{"Hello & world", "h", "t"}, {"Other", "o", "t"}}},
             {"/cite@quoteBOT hello", {{"Addressed", "a", "t"}}},
             {"tom", kThree},
             {"/cite huge", {{kHuge, "h", "t"}}},
             {"huge", {{kHuge, "p1", "t"}, {"short", kHugePage, "t"}}},
             {"forged", {{"Q", "p\r\n2031/01/01 00:00:00 page", "t\n2031/01/01 00:00:00 thumb"}}},
             {"many", numbered(25)},
             {"twelve", numbered(12)},
             {"three", numbered(3)}}) {}
  // Quotes "Q0", "Q1", ... on pages "/m0", "/m1", ...
  static std::vector<Quote> numbered(int n) {
    std::vector<Quote> out;
    for (int i = 0; i < n; ++i)
      out.push_back({fmt::format("Q{}", i), fmt::format("/m{}", i), fmt::format("t{}", i)});
    return out;
  }
  app::base::Settings settings(std::string token = std::string(FakeBotAPI::kToken)) {
    app::base::Settings s;
    s.TelegramToken = std::move(token);
    s.TelegramAPIURL = api_.URL();
    s.PageBaseURL = "https://site.test";
    // Runs last, so a test can override any of the defaults set above.
    if (configure_)
      configure_(s);
    return s;
  }
  void start() {
    // A stop source stays stopped once asked, so each start needs a new one; otherwise a second
    // run in the same test would end at once.
    stop_ = std::stop_source();
    loop_ = std::thread([this] {
      RunOptions o;
      o.Stop = stop_.get_token();
      // settings() is called on the loop thread and reads configure_ there, so a test must not
      // change configure_ between start and finish.
      status_ = RunBot(settings(), search_.Func(), o);
    });
  }
  // Ends RunBot once every update has been fetched and handled.
  int finish() {
    // EXPECT rather than ASSERT: the loop must still be stopped and joined after a failure, and
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(api_.WaitUntilAllFetched());
    // The handlers run on workers: wait until the expected ones have begun before stopping,
    // which waits for the running ones. The time limit only bounds a broken run.
    search_.WaitForCalls(expectedSearches_, 5s);
    stop_.request_stop();
    loop_.join();
    return status_;
  }
  void TearDown() override {
    // A failed ASSERT leaves the test before finish, with the loop still running. It has to be
    // joined here, before the members it uses are destroyed.
    if (loop_.joinable()) {
      stop_.request_stop();
      loop_.join();
    }
    // Holds for each test of the fixture: the bot's token must not turn up in the log, whatever
    // the test did.
    EXPECT_EQ(log_.Count(FakeBotAPI::kToken), 0u) << log_.Text();
  }

  // Declared first, so it is built before the server and the search and destroyed after them.
  tests::LogCapture log_;
  FakeBotAPI api_;
  FakeSearch search_;
  std::stop_source stop_;
  std::thread loop_;
  int status_ = -1;
  // The number of searches finish waits for before it stops the bot. At 0 it does not wait, so a
  // test without searches needs another sign that the handlers have run.
  size_t expectedSearches_ = 0;
  std::function<void(app::base::Settings&)> configure_;  // the test's settings
};

TEST_F(BotTest, CiteRepliesWithTheBestQuoteOrTheFixedText) {
  api_.AddMessage("/cite hello", 1001);
  // This chat ID does not fit in 32 bits, and the reply below must carry it back digit for digit.
  api_.AddMessage("/cite nothing", -1009876543210);
  api_.AddMessage("/cite", 7);
  // Addressed to this bot in a group (any letter case): answered, the whole text searched.
  api_.AddMessage("/cite@quoteBOT hello", -300, "message", "group");
  api_.AddMessage("/cite@OtherBot hello", -301, "message", "group");
  // Without a start text, /start and /help get no reply.
  api_.AddMessage("/start", 8);
  api_.AddMessage("/help", 8);
  // Four of the seven messages reach the search: the one for the other bot, /start and /help do
  // not.
  expectedSearches_ = 4;
  start();
  EXPECT_EQ(finish(), 0);
  // The whole text is searched, command word included.
  auto calls = search_.Calls();
  // Workers finish in any order, so the calls are sorted before they are compared.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"/cite", "/cite hello", "/cite nothing",
                                             "/cite@quoteBOT hello"}));
  // Whole bodies are compared as text, so the order of the keys counts, and so does the "&", which
  // stays unescaped here. An extra reply would fail the comparison as well.
  std::multiset<std::string> bodies;
  for (const auto& r : api_.RequestsFor("sendMessage")) bodies.insert(r.Body);
  EXPECT_EQ(bodies,
            (std::multiset<std::string>{
                R"({"chat_id":"1001","text":"Hello & world"})",
                R"({"chat_id":"-1009876543210","text":"Pas de fichier de citations trouvé"})",
                R"({"chat_id":"7","text":"Pas de fichier de citations trouvé"})",
                R"({"chat_id":"-300","text":"Addressed"})"}));
  EXPECT_TRUE(api_.RequestsFor("setMyCommands").empty());
  // Start-up: getMe, then "Bot started", then polling.
  auto reqs = api_.Requests();
  // Only a lower bound: the number of polls depends on timing.
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Method, "getMe");
  EXPECT_EQ(reqs[1].Method, "getUpdates");
  EXPECT_EQ(log_.Count("Bot started\n"), 1u) << log_.Text();
}

TEST_F(BotTest, StartTextAnswersStartAndHelpAndSetsTheCommands) {
  configure_ = [](app::base::Settings& s) { s.StartText = "Bienvenue & bonjour"; };
  // Setting the commands fails: logged, and the bot serves all the same.
  api_.ReplyNext("setMyCommands", 400,
                 R"({"ok":false,"error_code":400,"description":"Bad Request: no"})");
  struct Case {
    std::string text;
    int64_t chat;
    std::string chatType;
    bool answered;
  };
  // In a private chat the bare command is enough. In a group or supergroup it must name this bot,
  // in any letter case, and text after the command does not matter. "/helpme" is a different word
  // and gets nothing.
  const Case kCases[] = {
      {"/start", 1, "private", true},
      {"/start ajoute_moi", 2, "private", true},
      {"/help", 3, "private", true},
      {"/help@QuoteBot", 4, "private", true},
      {"/help", -5, "group", false},
      {"/start", -6, "supergroup", false},
      {"/help@quotebot", -7, "group", true},
      {"/start@QUOTEBOT ajoute_moi", -8, "supergroup", true},
      {"/help@OtherBot", -9, "group", false},
      {"/helpme", 10, "private", false},
  };
  // One body for each answered case, six in all. A reply to one of the other four would make the
  // sets differ.
  std::multiset<std::string> want;
  for (const Case& k : kCases) {
    api_.AddMessage(k.text, k.chat, "message", k.chatType);
    if (k.answered)
      want.insert(fmt::format(R"({{"chat_id":"{}","text":"Bienvenue & bonjour"}})", k.chat));
  }
  start();
  ASSERT_TRUE(api_.WaitUntilAllFetched());
  // These commands start no search, so expectedSearches_ stays 0 and finish would not wait for the
  // handlers. Waiting for the replies themselves does it instead.
  ASSERT_TRUE(api_.WaitFor(
      [&](const auto& rs) {
        return static_cast<size_t>(std::count_if(rs.begin(), rs.end(), [](const auto& r) {
                 return r.Method == "sendMessage";
               })) >= want.size();
      },
      20s));
  EXPECT_EQ(finish(), 0);
  std::multiset<std::string> bodies;
  for (const auto& r : api_.RequestsFor("sendMessage")) bodies.insert(r.Body);
  EXPECT_EQ(bodies, want);
  auto reqs = api_.Requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Method, "getMe");
  EXPECT_EQ(reqs[1].Method, "setMyCommands");
  // Compared as parsed JSON, so unlike in the reply bodies the order of the keys within an object
  // does not matter.
  EXPECT_EQ(reqs[1].JSON(), nlohmann::json::parse(R"({"commands":[
      {"command":"cite","description":"Cherche une citation : /cite quelques mots"},
      {"command":"help","description":"Comment utiliser le bot"}]})"));
  EXPECT_EQ(reqs[2].Method, "getUpdates");
  // The failed call is not tried again: one request, one log line, then polling.
  EXPECT_EQ(api_.RequestsFor("setMyCommands").size(), 1u);
  EXPECT_EQ(log_.Count("Could not set the bot's commands: telegram setMyCommands: Bad Request: no "
                       "(error 400)"),
            1u)
      << log_.Text();
  EXPECT_EQ(log_.Count("Bot started\n"), 1u) << log_.Text();
}

// The answer to an inline query "tom" with the default settings: keys in this order, values as
// they are; message_text is HTML, so escaped; title is not.
const std::string kTomAnswer =
    R"({"inline_query_id":"4711","results":[)"
    R"({"id":"0","type":"video","input_message_content":{"message_text":"Tom &amp; &lt;Jerry&gt;\n\nhttps://site.test/p1?a=1&amp;b=2","parse_mode":"HTML","disable_web_page_preview":false},"video_url":"https://site.test/p1?a=1&b=2","mime_type":"text/html","thumb_url":"https://img.test/1.jpg","title":"Tom & <Jerry>"},)"
    R"({"id":"1","type":"video","input_message_content":{"message_text":"Second\n\nhttps://site.test//p2","parse_mode":"HTML","disable_web_page_preview":false},"video_url":"https://site.test//p2","mime_type":"text/html","thumb_url":"https://img.test/2.jpg","title":"Second"},)"
    R"({"id":"2","type":"video","input_message_content":{"message_text":"Third\n\nhttps://site.test/p3","parse_mode":"HTML","disable_web_page_preview":false},"video_url":"https://site.test/p3","mime_type":"text/html","thumb_url":"","title":"Third"}],)"
    R"("is_personal":false,"next_offset":"","button":{"text":"Ajoute moi","start_parameter":"ajoute_moi"}})";

TEST_F(BotTest, InlineAnswerWireForm) {
  api_.AddInlineQuery("4711", "tom");
  expectedSearches_ = 1;
  start();
  // Waits for the answer request itself: finish alone waits only until the search has begun.
  ASSERT_TRUE(api_.WaitFor([](const auto& rs) {
    return std::any_of(rs.begin(), rs.end(),
                       [](const auto& r) { return r.Method == "answerInlineQuery"; });
  }));
  EXPECT_EQ(finish(), 0);
  auto answers = api_.RequestsFor("answerInlineQuery");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Body, kTomAnswer);
  const std::string text = log_.Text();
  // find gives npos, the largest size_t, for a missing line. So a < b < c with c not npos proves
  // that all three lines are there, in the order of the results.
  size_t a = text.find("{https://site.test/p1?a=1&b=2, https://img.test/1.jpg}\n");
  size_t b = text.find("{https://site.test//p2, https://img.test/2.jpg}\n");
  size_t c = text.find("{https://site.test/p3, }\n");
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << text;
}

TEST_F(BotTest, OutsideTextCannotForgeLogLines) {
  // A quote's page and thumbnail and the Bot API's error description, each holding a line break
  // followed by what looks like a log line of its own.
  api_.SetAnswerInlineQueryError("Bad\n2031/01/01 00:00:00 description");
  api_.AddInlineQuery("1", "forged");
  expectedSearches_ = 1;
  start();
  ASSERT_TRUE(api_.WaitFor([](const auto& rs) {
    return std::any_of(rs.begin(), rs.end(),
                       [](const auto& r) { return r.Method == "answerInlineQuery"; });
  }));
  EXPECT_EQ(finish(), 0);
  const std::string text = log_.Text();
  // No log line may begin with the forged date: the line breaks must come out as the visible
  // characters \r and \n, as the two counts below require.
  EXPECT_EQ(text.find("\n2031/"), std::string::npos) << text;
  EXPECT_EQ(
      log_.Count(
          "{https://site.test/p\\r\\n2031/01/01 00:00:00 page, t\\n2031/01/01 00:00:00 thumb}\n"),
      1u)
      << text;
  EXPECT_EQ(log_.Count("Bad\\n2031/01/01 00:00:00 description (error 400)\n"), 1u) << text;
}

TEST(CutToUTF16Units, CutsBetweenCodePointsWithAnEllipsis) {
  struct Case {
    std::string text;
    size_t maxUnits;
    std::string want;
  };
  const std::string emoji = "\U0001F600";  // two units
  // A cut keeps at most maxUnits - 1 units and adds the ellipsis, which takes one. "ab", emoji,
  // "c" is 5 units: of the 3 left for text "ab" takes 2, the emoji needs 2 more, so "ab…" with 3
  // units is the result. The incomplete sequence E2 82 counts as one unit and is kept whole.
  const Case kCases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abc…"},
      {"ééééé", 4, "ééé…"},
      {"ab" + emoji, 4, "ab" + emoji},  // exactly 4
      {"ab" + emoji + "c", 4, "ab…"},   // the pair is never split
      {"a" + emoji + "bc", 4, "a" + emoji + "…"},
      {"abc", 1, "…"},
      {std::string("ab\xE2\x82") + "cd", 4, std::string("ab\xE2\x82") + "…"},
      {times(4095, "a") + emoji, 4096, times(4095, "a") + "…"},
      {times(4096, "é"), 4096, times(4096, "é")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(CutToUTF16Units(c.text, c.maxUnits), c.want);
  }
  // 1 for "a", 2 for the emoji, 1 for "é", 1 for the incomplete sequence and 1 for "b". The
  // literal is split before "b" because a hex escape would otherwise take it as a further digit.
  EXPECT_EQ(UTF16Units("a" + emoji + "é\xE2\x82" + "b"), 6u);
}

TEST_F(BotTest, OversizedQuotesAreCutToTheBotAPILimits) {
  api_.AddMessage("/cite huge", 9);
  api_.AddInlineQuery("7", "huge");
  expectedSearches_ = 2;
  start();
  ASSERT_TRUE(api_.WaitFor([](const auto& rs) {
    return std::count_if(rs.begin(), rs.end(), [](const auto& r) {
             return r.Method == "answerInlineQuery" || r.Method == "sendMessage";
           }) == 2;
  }));
  EXPECT_EQ(finish(), 0);
  auto sends = api_.RequestsFor("sendMessage");
  ASSERT_EQ(sends.size(), 1u);
  const std::string sent = sends[0].JSON().value("text", "");
  // Counted by the test's own unitsOf, not by the function under test. The text must fill the
  // limit exactly, so cutting too much fails as well.
  EXPECT_EQ(unitsOf(sent), kMaxMessageUnits);
  EXPECT_EQ(sent.substr(sent.size() - 3), "…");
  // The ellipsis is three bytes in UTF-8. Everything before it must be an unchanged prefix of the
  // quote.
  EXPECT_EQ(kHuge.compare(0, sent.size() - 3, sent, 0, sent.size() - 3), 0);

  auto answers = api_.RequestsFor("answerInlineQuery");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_LT(answers[0].Body.size(), 64u * 1024);
  const auto results = answers[0].JSON()["results"];
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    const std::string text = r["input_message_content"]["message_text"];
    const std::string title = r["title"];
    SCOPED_TRACE(title.substr(0, 20));
    // The text is read as HTML: its escapes count as the characters they stand for.
    std::string shown = text;
    // "&amp;" has to come last: "&amp;lt;" stands for the text "&lt;", and undoing the ampersand
    // first would turn it into "<", so the count would be too low.
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (size_t at; (at = shown.find(from)) != std::string::npos;)
        shown.replace(at, std::string_view(from).size(), to);
    }
    EXPECT_LE(unitsOf(shown), kMaxMessageUnits);
    EXPECT_LE(unitsOf(title), kMaxTitleUnits);
  }
  const std::string first = results[0]["input_message_content"]["message_text"];
  // 25 bytes are the ellipsis (3), two line breaks (2) and the link (20). The quote is cut, and
  // the link after it stays whole.
  EXPECT_EQ(first.substr(first.size() - 25), "…\n\nhttps://site.test/p1");
  // rfind with position 0 can match only at the start, so this checks how the title begins.
  EXPECT_EQ(std::string(results[0]["title"]).rfind("a&é€", 0), 0u);
  EXPECT_EQ(std::string(results[0]["title"]).substr(std::string(results[0]["title"]).size() - 3),
            "…");
  EXPECT_EQ(results[1]["title"], "short");
  const std::string second = results[1]["input_message_content"]["message_text"];
  // Here the quote is short and the link alone is over the limit, so the cut falls inside the
  // link.
  EXPECT_EQ(second.rfind("short\n\nhttps://site.test/p/xxx", 0), 0u);
  EXPECT_EQ(second.substr(second.size() - 3), "…");
}

TEST_F(BotTest, InlineCacheTimeIsSentWhenSet) {
  configure_ = [](app::base::Settings& s) { s.InlineCacheSeconds = 300; };
  api_.AddInlineQuery("4711", "tom");
  expectedSearches_ = 1;
  start();
  ASSERT_TRUE(api_.WaitFor([](const auto& rs) {
    return std::any_of(rs.begin(), rs.end(),
                       [](const auto& r) { return r.Method == "answerInlineQuery"; });
  }));
  EXPECT_EQ(finish(), 0);
  auto answers = api_.RequestsFor("answerInlineQuery");
  ASSERT_EQ(answers.size(), 1u);
  std::string expected = kTomAnswer;
  // Replaces the two characters "]," after the results, which puts cache_time between results and
  // is_personal. The rest of the body must stay as it is without the setting.
  expected.replace(expected.find("],\"is_personal\""), 2, "],\"cache_time\":300,");
  EXPECT_EQ(answers[0].Body, expected);
}

// The answer holding numbered() quotes first..first+count-1, as JSON.
nlohmann::json numberedAnswer(std::string_view queryID, int first, int count,
                              std::string_view nextOffset) {
  // Made an array explicitly: with count 0 the answer must hold [], while a default json value
  // would be null.
  nlohmann::json results = nlohmann::json::array();
  for (int i = first; i < first + count; ++i) {
    const std::string link = fmt::format("https://site.test//m{}", i);
    // IDs go on across pages: the page from 10 has the IDs 10 to 19, not 0 to 9 again.
    results.push_back({{"id", std::to_string(i)},
                       {"type", "video"},
                       {"input_message_content",
                        {{"message_text", fmt::format("Q{}\n\n{}", i, link)},
                         {"parse_mode", "HTML"},
                         {"disable_web_page_preview", false}}},
                       {"video_url", link},
                       {"mime_type", "text/html"},
                       {"thumb_url", fmt::format("t{}", i)},
                       {"title", fmt::format("Q{}", i)}});
  }
  return {{"inline_query_id", queryID},
          {"results", results},
          {"is_personal", false},
          {"next_offset", nextOffset},
          {"button", {{"text", "Ajoute moi"}, {"start_parameter", "ajoute_moi"}}}};
}

TEST_F(BotTest, InlinePagesScrollTenAtATime) {
  struct Case {
    int pages;
    std::string id, query, offset;
    int from;   // the search's first hit, also the first result ID; -1: no search
    int count;  // results expected
    std::string next;
  };
  // With three pages the offsets in use are "", "10" and "20". An answer names a next offset only
  // if more quotes match and another page is allowed: "many" at "10" gives "20" with three pages
  // and "" with two.
  const Case kCases[] = {
      {3, "a", "many", "", 0, 10, "10"},
      {3, "b", "many", "10", 10, 10, "20"},
      {3, "c", "many", "20", 20, 5, ""},  // the last of 25
      {3, "d", "twelve", "10", 10, 2, ""},
      {3, "e", "twelve", "", 0, 10, "10"},
      {3, "f", "three", "", 0, 3, ""},
      {3, "g", "three", "10", 10, 0, ""},  // scrolled past what matches: an empty answer
      // Offsets no answer of ours carries: an empty answer, no search.
      {3, "h", "many", "30", -1, 0, ""},
      {3, "i", "many", "5", -1, 0, ""},
      {3, "j", "many", "010", -1, 0, ""},
      {3, "k", "many", "abc", -1, 0, ""},
      {2, "l", "many", "", 0, 10, "10"},
      {2, "m", "many", "10", 10, 10, ""},  // more match, but no page is left
      {2, "n", "many", "20", -1, 0, ""},
      // One page: the offset is not looked at, as without the setting.
      {1, "o", "many", "", 0, 10, ""},
      {1, "p", "many", "10", 0, 10, ""},
  };
  // The three runs share the fake server and the search, whose records are never cleared. The
  // expectations below therefore allow for what earlier runs left.
  for (int pages : {3, 2, 1}) {
    SCOPED_TRACE(pages);
    configure_ = [pages](app::base::Settings& s) { s.InlinePages = pages; };
    std::map<std::string, nlohmann::json> want;
    // Starts from the offsets already recorded, to which this run's expected ones are added.
    std::multiset<int> froms = search_.Froms();
    for (const Case& k : kCases) {
      if (k.pages != pages)
        continue;
      api_.AddInlineQuery(k.id, k.query, k.offset);
      // Cases without a search have from = -1 and count 0; max turns the -1 into a valid start for
      // a loop that adds nothing.
      want[k.id] = numberedAnswer(k.id, std::max(k.from, 0), k.count, k.next);
      if (k.from >= 0)
        froms.insert(k.from);
    }
    start();
    ASSERT_TRUE(api_.WaitUntilAllFetched());
    // Stopping handles every fetched update before it returns.
    EXPECT_EQ(finish(), 0);
    std::map<std::string, nlohmann::json> got;
    for (const auto& r : api_.RequestsFor("answerInlineQuery")) {
      nlohmann::json body = r.JSON();
      // Skips the answers of earlier runs, which are still among the requests. This works because
      // no ID is used in two runs.
      if (want.contains(body.value("inline_query_id", "")))
        got[body["inline_query_id"]] = body;
    }
    EXPECT_EQ(got, want);
    // A search made for one of the refused offsets would show up here as an extra entry.
    EXPECT_EQ(search_.Froms(), froms);
  }
}

TEST_F(BotTest, AnInlineQueryWithoutMatchIsNotAnswered) {
  api_.AddInlineQuery("1", "");
  api_.AddInlineQuery("2", "zzz");
  // Both are searched, the empty query too.
  expectedSearches_ = 2;
  start();
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(search_.Calls().size(), 2u);
  EXPECT_TRUE(api_.RequestsFor("answerInlineQuery").empty());
  // The fixed text that /cite sends as a reply goes only to the log here, once for each query.
  EXPECT_EQ(log_.Count("Pas de fichier de citations trouvé"), 2u) << log_.Text();
}

TEST_F(BotTest, AFailedInlineAnswerIsLogged) {
  api_.SetAnswerInlineQueryError("Bad Request: query is too old");
  api_.AddInlineQuery("1", "tom");
  // The search succeeds in this test; it is the sending of its answer that the server refuses.
  expectedSearches_ = 1;
  start();
  ASSERT_TRUE(api_.WaitFor([](const auto& rs) {
    return std::any_of(rs.begin(), rs.end(),
                       [](const auto& r) { return r.Method == "answerInlineQuery"; });
  }));
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(log_.Count("Bad Request: query is too old (error 400)"), 1u) << log_.Text();
}

TEST_F(BotTest, ConnectionFailureEndsWithStatusOne) {
  for (std::string token : {"", "1:not-the-secret-token"}) {
    SCOPED_TRACE(token);
    // Called on the test's own thread and without a stop token: RunBot has to return by itself
    // when it cannot connect, so start and finish are not used.
    EXPECT_EQ(RunBot(settings(token), search_.Func()), 1);
  }
  EXPECT_EQ(log_.Count("Could not connect to telegram: "), 2u) << log_.Text();
  // Covers the wrong token, which TearDown does not look for: it checks only the fake's own.
  EXPECT_EQ(log_.Count("not-the-secret-token"), 0u) << log_.Text();
  EXPECT_EQ(log_.Count("Bot started"), 0u);
  EXPECT_TRUE(api_.RequestsFor("getUpdates").empty());
}

TEST(CiteText, LenientModeDropsTheCommandWord) {
  struct Case {
    std::string_view text;
    app::base::SearchMode mode;
    std::string_view want;
  };
  using app::base::SearchMode;
  // Exact mode leaves the text alone. Lenient mode drops the command with its "@name" up to the
  // first white space, which stays: "/cite\tchat" becomes "\tchat". Text that does not begin with
  // the command is unchanged.
  const Case kCases[] = {
      {"/cite fromage rap", SearchMode::kExact, "/cite fromage rap"},
      {"/cite fromage rap", SearchMode::kLenient, " fromage rap"},
      {"/cite@QuoteBot  le vieux\nparapl", SearchMode::kLenient, "  le vieux\nparapl"},
      {"/cite", SearchMode::kLenient, ""},
      {"/cite\tchat", SearchMode::kLenient, "\tchat"},
      {"fromage", SearchMode::kLenient, "fromage"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CiteText(c.text, c.mode), c.want);
  }
}

TEST_F(BotTest, LenientCiteSearchesTheWordsAfterTheCommand) {
  configure_ = [](app::base::Settings& s) { s.Mode = app::base::SearchMode::kLenient; };
  api_.AddMessage("/cite hello", 1001);
  api_.AddMessage("/cite@quoteBOT hello", -300, "message", "group");
  expectedSearches_ = 2;
  start();
  EXPECT_EQ(finish(), 0);
  // Both messages leave the same text, with the space after the command kept, so the order of the
  // calls does not matter and nothing is sorted.
  EXPECT_EQ(search_.Calls(), (std::vector<std::string>{" hello", " hello"}));
}

}  // namespace
}  // namespace app::bot
