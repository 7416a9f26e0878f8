#include "app/base/settings.h"

#include <cstdlib>
#include <string_view>

namespace app::base {
namespace {

std::string fromEnv(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0')
    return std::string(fallback);
  return v;
}

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

}  // namespace

Settings LoadSettings() {
  Settings s;
  const char* token = std::getenv("TELEGRAM_TOKEN");
  s.TelegramToken = token ? token : "";
  s.TelegramAPIURL = withoutTrailingSlashes(fromEnv("TELEGRAM_API_URL", QUOTEBOT_TELEGRAM_API_URL));
  s.SiteHost = fromEnv("QUOTES_SITE_HOST", QUOTEBOT_SITE_HOST);
  std::string listing = QUOTEBOT_LISTING_URL;
  s.ListingURL = fromEnv("QUOTES_LISTING_URL", listing.empty() ? "http://" + s.SiteHost : listing);
  std::string pageBase = QUOTEBOT_PAGE_BASE_URL;
  s.PageBaseURL = withoutTrailingSlashes(
      fromEnv("QUOTES_PAGE_BASE_URL", pageBase.empty() ? "https://" + s.SiteHost : pageBase));
  return s;
}

}  // namespace app::base
