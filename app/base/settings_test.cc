#include "app/base/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace app::base {
namespace {

struct EnvGuard {
  ~EnvGuard() {
    for (const char* n : {"TELEGRAM_TOKEN", "TELEGRAM_API_URL", "QUOTES_SITE_HOST",
                          "QUOTES_LISTING_URL", "QUOTES_PAGE_BASE_URL"})
      unsetenv(n);
  }
};

TEST(Settings, DefaultsFollowTheEffectiveHost) {
  EnvGuard guard;
  setenv("QUOTES_SITE_HOST", "clips.test", 1);
  Settings s = LoadSettings();
  EXPECT_EQ(s.SiteHost, "clips.test");
  EXPECT_EQ(s.ListingURL, "http://clips.test");
  EXPECT_EQ(s.PageBaseURL, "https://clips.test");
  EXPECT_EQ(s.TelegramToken, "");
}

TEST(Settings, EnvironmentOverridesAndTrailingSlashesAreDropped) {
  EnvGuard guard;
  setenv("TELEGRAM_TOKEN", "123:abc", 1);
  setenv("TELEGRAM_API_URL", "http://127.0.0.1:8081/", 1);
  setenv("QUOTES_LISTING_URL", "http://127.0.0.1:9000", 1);
  setenv("QUOTES_PAGE_BASE_URL", "https://pages.test/", 1);
  Settings s = LoadSettings();
  EXPECT_EQ(s.TelegramToken, "123:abc");
  EXPECT_EQ(s.TelegramAPIURL, "http://127.0.0.1:8081");
  EXPECT_EQ(s.ListingURL, "http://127.0.0.1:9000");
  EXPECT_EQ(s.PageBaseURL, "https://pages.test");
}

}  // namespace
}  // namespace app::base
