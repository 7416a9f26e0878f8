/*
 * Runs the settings code against the real process environment: each test sets variables, loads,
 * and compares fields or the start of the error message. EnvGuard unsets the variables again, so a
 * value from one test does not reach the next. The environment belongs to the whole process, so
 * these tests must not run on parallel threads.
 */
#include "app/base/settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace app::base {
namespace {

// Cleans up in its destructor so that it also works when a failing ASSERT returns early from the
// test. It unsets the variables and does not bring back values they had before.
struct EnvGuard {
  ~EnvGuard() {
    // A variable that a new test sets has to be added to this list, or it stays set for the tests
    // that follow.
    for (const char* n :
         {"TELEGRAM_TOKEN", "TELEGRAM_API_URL", "QUOTES_SITE_HOST", "QUOTES_LISTING_URL",
          "QUOTES_PAGE_BASE_URL", "QUOTES_LISTING_MAX_BYTES", "QUOTES_START_TEXT",
          "QUOTES_INLINE_PAGES", "QUOTES_INLINE_CACHE_SECONDS", "QUOTEBOT_METRICS_ADDR",
          "TELEGRAM_WEBHOOK_URL", "TELEGRAM_WEBHOOK_LISTEN", "TELEGRAM_WEBHOOK_SECRET",
          "QUOTES_SEARCH_MODE"})
      unsetenv(n);
  }
};

// Sets only the host, so the two URLs show the derivation from it and the remaining fields show
// their defaults.
TEST(Settings, DefaultsFollowTheEffectiveHost) {
  EnvGuard guard;
  setenv("QUOTES_SITE_HOST", "clips.test", 1);
  Settings s = LoadSettings().value();
  EXPECT_EQ(s.SiteHost, "clips.test");
  EXPECT_EQ(s.ListingURL, "http://clips.test");
  EXPECT_EQ(s.PageBaseURL, "https://clips.test");
  EXPECT_EQ(s.TelegramToken, "");
  // 10485760 bytes, the same number as the shift by 20 in Settings.
  EXPECT_EQ(s.ListingMaxBytes, 10u * 1024 * 1024);
  EXPECT_EQ(s.StartText, "");
  EXPECT_EQ(s.InlinePages, 1);
  EXPECT_EQ(s.InlineCacheSeconds, std::nullopt);
  EXPECT_EQ(s.MetricsAddress, std::nullopt);
  EXPECT_EQ(s.WebhookURL, "");
  EXPECT_EQ(s.WebhookListen, (ListenAddress{"127.0.0.1", 8080}));
  EXPECT_EQ(s.Mode, SearchMode::kExact);
}

// The two base URLs are given with a slash and lose it. The listing URL is given without one,
// since LoadSettings does not strip it.
TEST(Settings, EnvironmentOverridesAndTrailingSlashesAreDropped) {
  EnvGuard guard;
  setenv("TELEGRAM_TOKEN", "123:abc", 1);
  setenv("TELEGRAM_API_URL", "http://127.0.0.1:8081/", 1);
  setenv("QUOTES_LISTING_URL", "http://127.0.0.1:9000", 1);
  setenv("QUOTES_PAGE_BASE_URL", "https://pages.test/", 1);
  Settings s = LoadSettings().value();
  EXPECT_EQ(s.TelegramToken, "123:abc");
  EXPECT_EQ(s.TelegramAPIURL, "http://127.0.0.1:8081");
  EXPECT_EQ(s.ListingURL, "http://127.0.0.1:9000");
  EXPECT_EQ(s.PageBaseURL, "https://pages.test");
}

TEST(Settings, ListingMaxBytesTakesWholeNumbersInItsRange) {
  EnvGuard guard;
  struct Case {
    const char* value;
    std::optional<size_t> bytes;  // none: LoadSettings fails naming the variable
  };
  // Both ends of the range pass, 1 and 4294967296 (2 to the 32nd), and their outer neighbours
  // fail. The others fail in parsing: trailing letters, a sign, a leading space, and a 20-digit
  // number above the 64-bit maximum.
  const Case kCases[] = {
      {"1", 1},
      {"4294967296", size_t{1} << 32},
      {"20971520", 20971520},
      {"0", std::nullopt},
      {"4294967297", std::nullopt},
      {"10MiB", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // The last argument makes setenv overwrite, so each case replaces the one before and only the
    // final value is left for the guard.
    setenv("QUOTES_LISTING_MAX_BYTES", c.value, 1);
    auto s = LoadSettings();
    if (c.bytes) {
      ASSERT_TRUE(s.ok()) << s.status().message();
      EXPECT_EQ(s->ListingMaxBytes, *c.bytes);
    } else {
      ASSERT_FALSE(s.ok());
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(s.status().message().rfind("QUOTES_LISTING_MAX_BYTES: ", 0), 0u)
          << s.status().message();
    }
  }
}

TEST(Settings, InlinePagesAndCacheSecondsWithinTheirRanges) {
  EnvGuard guard;
  struct Case {
    const char* name;
    const char* value;
    std::optional<int> pages, cacheSeconds;  // expected; both none: an error
  };
  // An accepted case always expects a page count, 1 when only the cache time is set. That lets an
  // absent page count mark the error cases, while an absent cache time alone means "unset".
  const Case kCases[] = {
      {"QUOTES_INLINE_PAGES", "", 1, std::nullopt},
      {"QUOTES_INLINE_PAGES", "5", 5, std::nullopt},
      {"QUOTES_INLINE_PAGES", "0", std::nullopt, std::nullopt},
      {"QUOTES_INLINE_PAGES", "6", std::nullopt, std::nullopt},
      {"QUOTES_INLINE_PAGES", "2x", std::nullopt, std::nullopt},
      {"QUOTES_INLINE_CACHE_SECONDS", "0", 1, 0},
      {"QUOTES_INLINE_CACHE_SECONDS", "86400", 1, 86400},
      {"QUOTES_INLINE_CACHE_SECONDS", "86401", std::nullopt, std::nullopt},
      {"QUOTES_INLINE_CACHE_SECONDS", "-1", std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    setenv(c.name, c.value, 1);
    auto s = LoadSettings();
    // Unset before any check, since the next case may use the other variable: a leftover "2x" for
    // the pages would make the cache cases fail too.
    unsetenv(c.name);
    if (!c.pages) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.status().message().rfind(std::string(c.name) + ": ", 0), 0u) << s.status();
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.status();
    EXPECT_EQ(s->InlinePages, *c.pages);
    EXPECT_EQ(s->InlineCacheSeconds, c.cacheSeconds);
  }
}

TEST(Settings, ListenAddresses) {
  struct Case {
    std::string_view text;
    std::optional<ListenAddress> want;
  };
  // Port 0 and port 65535 are the accepted ends. The refused texts each break one rule: brackets
  // missing around IPv6, no port, no host, an empty port, a port out of range, trailing
  // characters, or no colon after the bracket.
  const Case kCases[] = {
      {"127.0.0.1:9090", ListenAddress{"127.0.0.1", 9090}},
      {"localhost:0", ListenAddress{"localhost", 0}},
      {"[::1]:65535", ListenAddress{"::1", 65535}},
      {"0.0.0.0:8080", ListenAddress{"0.0.0.0", 8080}},
      {"::1:80", std::nullopt},  // IPv6 without brackets
      {"127.0.0.1", std::nullopt},
      {":9090", std::nullopt},
      {"host:", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:-1", std::nullopt},
      {"host:80x", std::nullopt},
      {"[::1]80", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Compares optionals: an empty result equals only an empty expectation, otherwise host and
    // port must both match.
    EXPECT_EQ(ParseListenAddress(c.text), c.want);
  }
}

TEST(Settings, WebhookSettingsAreCheckedAndTheSecretNeverQuoted) {
  // One character over the limit of 256.
  const std::string longSecret(257, 'a');
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    std::string_view error;  // empty: accepted
  };
  // The error texts are prefixes, so a case may give only the variable's name or go on into the
  // wording. In "secret without URL" the secret also has a bad character, yet the missing URL is
  // what gets reported, because that check comes first.
  const Case kCases[] = {
      {"webhook",
       {{"TELEGRAM_WEBHOOK_URL", "https://bot.test/hook"}, {"TELEGRAM_WEBHOOK_SECRET", "s3cr-t_"}},
       ""},
      {"no secret",
       {{"TELEGRAM_WEBHOOK_URL", "https://bot.test/hook"}},
       "TELEGRAM_WEBHOOK_SECRET: required with TELEGRAM_WEBHOOK_URL"},
      {"secret too long",
       {{"TELEGRAM_WEBHOOK_URL", "https://bot.test/"}, {"TELEGRAM_WEBHOOK_SECRET", longSecret}},
       "TELEGRAM_WEBHOOK_SECRET: "},
      {"secret with a bad byte",
       {{"TELEGRAM_WEBHOOK_URL", "https://bot.test/"}, {"TELEGRAM_WEBHOOK_SECRET", "pass word"}},
       "TELEGRAM_WEBHOOK_SECRET: "},
      {"not a URL",
       {{"TELEGRAM_WEBHOOK_URL", "bot.test/hook"}, {"TELEGRAM_WEBHOOK_SECRET", "x"}},
       "TELEGRAM_WEBHOOK_URL: "},
      {"no host",
       {{"TELEGRAM_WEBHOOK_URL", "https:///hook"}, {"TELEGRAM_WEBHOOK_SECRET", "x"}},
       "TELEGRAM_WEBHOOK_URL: "},
      {"secret without URL",
       {{"TELEGRAM_WEBHOOK_SECRET", "pass word"}},
       "TELEGRAM_WEBHOOK_SECRET: set without TELEGRAM_WEBHOOK_URL"},
      {"bad listen",
       {{"TELEGRAM_WEBHOOK_URL", "https://bot.test/"},
        {"TELEGRAM_WEBHOOK_SECRET", "x"},
        {"TELEGRAM_WEBHOOK_LISTEN", "8080"}},
       "TELEGRAM_WEBHOOK_LISTEN: \"8080\" is not host:port"},
      {"bad metrics", {{"QUOTEBOT_METRICS_ADDR", "localhost"}}, "QUOTEBOT_METRICS_ADDR: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Lives inside the loop because the cases set different variables: each must start without
    // those of the case before.
    EnvGuard guard;
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    auto s = LoadSettings();
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.status();
      // An accepted case has to set a secret, because at() throws when the key is missing.
      EXPECT_EQ(s->WebhookSecret, c.env.at("TELEGRAM_WEBHOOK_SECRET"));
      continue;
    }
    ASSERT_FALSE(s.ok());
    const std::string message(s.status().message());
    EXPECT_TRUE(message.starts_with(c.error)) << message;
    // Searches the whole message for the secret. Several cases use just "x", so rewording one of
    // their messages to contain that letter would fail here without any leak.
    if (auto it = c.env.find("TELEGRAM_WEBHOOK_SECRET"); it != c.env.end()) {
      EXPECT_EQ(message.find(it->second), std::string::npos) << message;
    }
  }
}

TEST(Settings, SearchModeIsExactOrLenient) {
  EnvGuard guard;
  struct Case {
    const char* value;
    std::optional<SearchMode> want;  // none: an error
  };
  // The empty value means the default. Wrong case and a trailing space are refused like an unknown
  // word.
  const Case kCases[] = {
      {"", SearchMode::kExact},  {"exact", SearchMode::kExact}, {"lenient", SearchMode::kLenient},
      {"Lenient", std::nullopt}, {"fuzzy", std::nullopt},       {"exact ", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    setenv("QUOTES_SEARCH_MODE", c.value, 1);
    auto mode = LoadSearchMode();
    // Loads both ways to show that LoadSettings passes on the mode and its error unchanged.
    auto s = LoadSettings();
    if (!c.want) {
      ASSERT_FALSE(mode.ok());
      ASSERT_FALSE(s.ok());
      // The full text can be compared because only this variable is set by the test.
      EXPECT_EQ(s.status().message(),
                fmt::format("QUOTES_SEARCH_MODE: \"{}\" is not one of: exact, lenient", c.value));
      continue;
    }
    ASSERT_TRUE(mode.ok() && s.ok());
    EXPECT_EQ(*mode, *c.want);
    EXPECT_EQ(s->Mode, *c.want);
  }
}

}  // namespace
}  // namespace app::base
