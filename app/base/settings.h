// The bot's settings: build-time defaults (CMake cache variables) that the environment overrides.
#pragma once

#include <string>

namespace app::base {

struct Settings {
  // The bot's API token (TELEGRAM_TOKEN); a secret: never log it or put it in an error text.
  std::string TelegramToken;
  // Bot API base URL (TELEGRAM_API_URL), without a trailing slash.
  std::string TelegramAPIURL;
  // The quotes website's host name (QUOTES_SITE_HOST), the only host the updater visits.
  std::string SiteHost;
  // The listing page (QUOTES_LISTING_URL); default "http://" + SiteHost.
  std::string ListingURL;
  // Root of the clip pages (QUOTES_PAGE_BASE_URL), without a trailing slash; default
  // "https://" + SiteHost.
  std::string PageBaseURL;
};

// Reads the settings from the environment, falling back to the build's defaults. An unset or
// empty variable means the default, except TELEGRAM_TOKEN, which reads as empty when unset.
Settings LoadSettings();

}  // namespace app::base
