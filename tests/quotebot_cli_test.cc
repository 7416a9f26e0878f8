// The built quotebot's modes and start-up failures, run as a child process in a temporary
// directory.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "tests/process.h"

namespace {

// Runs the built program with chosen arguments and environment, then checks its exit status,
// standard output and standard error. Each test gets a fresh directory, named after the process ID
// and the test so that runs side by side do not share files, and it is removed afterwards. A test
// writes a quote file there, or leaves it out, before it starts the program with that directory as
// its working directory. Environment entries a test passes win over the closed-port defaults,
// since emplace keeps a key that is already there.
class QuotebotCLI : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quotebot_cli_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  tests::ProcessResult run(std::vector<std::string> args,
                           std::map<std::string, std::string> env = {}) {
    // No network: the API URL points at a closed loopback port.
    env.emplace("TELEGRAM_API_URL", "http://127.0.0.1:9");
    env.emplace("QUOTES_LISTING_URL", "http://127.0.0.1:9");
    return tests::RunProcess(QUOTEBOT_PATH, args, dir_.string(), env);
  }
  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // child process starts.
  void writeQuotes(const std::string& content) { std::ofstream(dir_ / "quotes.json") << content; }
  std::filesystem::path dir_;
};

// Every log line: "YYYY/MM/DD HH:MM:SS message".
const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");

TEST_F(QuotebotCLI, MissingQuoteFileExitsOneWithOpenMessage) {
  auto r = run({});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  // Cut at the first line feed because regex_match must cover the whole string and "." does not
  // match a line end.
  std::string first = r.err.substr(0, r.err.find('\n'));
  EXPECT_TRUE(std::regex_match(first, kLogLine)) << first;
  EXPECT_NE(first.find("Could not open quote file: open quotes.json: No such file or directory"),
            std::string::npos)
      << first;
}

TEST_F(QuotebotCLI, MalformedQuoteFileExitsOneWithDecodeMessage) {
  writeQuotes("[{\"quote\": 12}]");
  auto r = run({});
  EXPECT_EQ(r.exitStatus, 1);
  // The two spaces after "Unmarshal" are part of the expected text.
  EXPECT_NE(r.err.find("Could not Unmarshal  quote file: "), std::string::npos) << r.err;
}

TEST_F(QuotebotCLI, OnlyAFirstArgumentOfExactlyUpdateSelectsUpdateMode) {
  // "--update" as the second argument is bot mode: no banner, the quote file is opened.
  auto bot = run({"x", "--update"});
  EXPECT_EQ(bot.exitStatus, 1);
  EXPECT_EQ(bot.out, "");
  EXPECT_NE(bot.err.find("Could not open quote file"), std::string::npos);
  // The comparison is case-sensitive: with "--UPDATE" the banner must not appear.
  auto upper = run({"--UPDATE"});
  EXPECT_EQ(upper.out, "");

  auto update = run({"--update"});
  EXPECT_EQ(update.out, "Updating quotes\n");
}

TEST_F(QuotebotCLI, HelpPrintsUsageAndExitsZero) {
  for (const char* flag : {"--help", "-h"}) {
    auto r = run({flag});
    EXPECT_EQ(r.exitStatus, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(r.out.rfind("Usage: quotebot", 0), 0u);
    for (const char* setting :
         {"TELEGRAM_TOKEN", "QUOTES_START_TEXT", "QUOTES_INLINE_PAGES",
          "QUOTES_INLINE_CACHE_SECONDS", "QUOTES_SEARCH_MODE", "QUOTEBOT_METRICS_ADDR",
          "TELEGRAM_WEBHOOK_URL", "TELEGRAM_WEBHOOK_LISTEN", "TELEGRAM_WEBHOOK_SECRET"})
      EXPECT_NE(r.out.find(setting), std::string::npos) << setting;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(QuotebotCLI, ABadSettingExitsOneNamingIt) {
  // With a quote file in place, a missing one cannot be what causes the status 1.
  writeQuotes("[]");
  const std::pair<const char*, const char*> kBad[] = {
      {"QUOTES_INLINE_PAGES", "0"},
      {"QUOTES_INLINE_PAGES", "six"},
      {"QUOTES_INLINE_CACHE_SECONDS", "86401"},
      {"QUOTES_SEARCH_MODE", "fuzzy"},
      {"QUOTEBOT_METRICS_ADDR", "9090"},
      {"TELEGRAM_WEBHOOK_URL", "bot.test/hook"},
  };
  for (const auto& [name, value] : kBad) {
    // Each bad setting must stop both bot mode and update mode, and before the update banner is
    // printed.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--update"}}) {
      SCOPED_TRACE(fmt::format("{}={} {}", name, value, fmt::join(args, " ")));
      auto r = run(args, {{name, value}});
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(std::string(name) + ": \"" + value + "\""), std::string::npos) << r.err;
    }
  }
}

}  // namespace
