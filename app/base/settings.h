// The bot's settings: build-time defaults (CMake cache variables) that the environment overrides.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "trovel/base/status.h"

namespace app::base {

// A listening address, "host:port" ("[v6 address]:port" for IPv6); port 0 asks for a free one.
struct ListenAddress {
  std::string Host;  // without brackets
  int Port = 0;
  bool operator==(const ListenAddress&) const = default;
};

// `text` read as a ListenAddress, or none when it is not one.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// How quotes are searched (QUOTES_SEARCH_MODE). kExact matches the analysed words as they are;
// kLenient also finds a quote from what a person types on a phone: no accents, half a last
// word, a plural flipped, a typo, an elided article dropped.
enum class SearchMode { kExact, kLenient };

// The mode named by QUOTES_SEARCH_MODE: "exact" (also when unset or empty) or "lenient".
// Error: any other value, the message naming the variable and the allowed values.
trovel::Result<SearchMode> LoadSearchMode();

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
  size_t ListingMaxBytes = size_t{10} << 20;
  // The reply to /start and /help (QUOTES_START_TEXT), plain text; empty: those get no reply and
  // the bot's command list is left as it is.
  std::string StartText;
  // Pages of ten results an inline query may scroll through (QUOTES_INLINE_PAGES), 1 to 5; with
  // 1 the answer's offset is never used.
  int InlinePages = 1;
  // The inline answer's "cache_time" (QUOTES_INLINE_CACHE_SECONDS), 0 to 86400; none: the key
  // is left out and Telegram keeps its own default.
  std::optional<int> InlineCacheSeconds;

  // Where /metrics and /healthz are served (QUOTEBOT_METRICS_ADDR); none: nothing listens.
  std::optional<ListenAddress> MetricsAddress;
  // The public URL Telegram posts updates to (TELEGRAM_WEBHOOK_URL); empty: long polling.
  std::string WebhookURL;
  // Where the bot listens for those posts in webhook mode (TELEGRAM_WEBHOOK_LISTEN).
  ListenAddress WebhookListen{"127.0.0.1", 8080};
  // The secret Telegram sends back in every webhook post (TELEGRAM_WEBHOOK_SECRET); required with
  // WebhookURL. A secret like the token: never log it or put it in an error text.
  std::string WebhookSecret;
  // How the bot searches its quotes (QUOTES_SEARCH_MODE).
  SearchMode Mode = SearchMode::kExact;
};

// Reads the settings from the environment, falling back to the build's defaults. An unset or
// empty variable means the default, except TELEGRAM_TOKEN, which reads as empty when unset.
// Error: a value out of its range or of the wrong form, its message starting with the variable's
// name (and never quoting a secret).
trovel::Result<Settings> LoadSettings();

}  // namespace app::base
