// The bot's settings: build-time defaults (CMake cache variables) that the environment overrides.
#pragma once

#include <cstddef>
#include <string>

#include "trovel/base/status.h"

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
  // Longest listing page the updater reads, in bytes once decoded (QUOTES_LISTING_MAX_BYTES); a
  // longer page fails the update and leaves the quote file as it was.
  size_t ListingMaxBytes = 10 * 1024 * 1024;
};

// Reads the settings from the environment, falling back to the build's defaults. An unset or
// empty variable means the default, except TELEGRAM_TOKEN, which reads as empty when unset.
// Error: a value out of its range, its message starting with the variable's name.
trovel::Result<Settings> LoadSettings();

}  // namespace app::base
