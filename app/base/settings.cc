/*
 * Builds one Settings value from environment variables and build defaults, returning at the first
 * value its checks reject. LoadSettings drives the work in a fixed order: the site host comes
 * before the two URLs derived from it, then the numbers, the listening and webhook group, and the
 * search mode. Nothing is cached, so each call reads the environment afresh and no other thread
 * may be changing it meanwhile. A failed load hands back only the status, not the fields already
 * filled in.
 */
#include "app/base/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace app::base {
namespace {

// An empty variable counts as unset, so "NAME=" cannot blank out a non-empty default.
std::string fromEnv(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0')
    return std::string(fallback);
  return v;
}

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A whole number from `lo` to `hi` in decimal digits, or none when the variable is unset or empty.
trovel::Result<std::optional<uint64_t>> sizeFromEnv(const char* name, uint64_t lo, uint64_t hi) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0')
    return std::optional<uint64_t>();
  const std::string_view text(v);
  uint64_t n = 0;
  // from_chars skips no white space and, for an unsigned type, takes no minus sign, so " 5" and
  // "-5" fail. It stops at the first other character, so "10MiB" parses as 10 and only the
  // comparison with the end rejects it. A number too big for 64 bits comes back in ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < lo || n > hi)
    return trovel::Status::Errorf("{}: \"{}\" is not a whole number from {} to {}", name, text, lo,
                                  hi);
  return std::optional<uint64_t>(n);
}

bool secretChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

// Splits host from port without resolving the host or checking its form. "[::1]:65535" has its
// bracket at index 4, so the host is the 3 characters from index 1 and the port starts at index 6.
std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress a;
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    // When the bracket is the last character, substr yields an empty view, not an exception, and
    // the text is refused.
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":")
      return std::nullopt;
    a.Host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    // Searching from the right leaves any extra colon in the host, where the check below finds it:
    // "::1:80" splits into "::1" and "80" and is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    a.Host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (a.Host.find(':') != std::string::npos)
      return std::nullopt;  // an IPv6 address needs its brackets
  }
  // Five characters are enough for 65535, and the limit also keeps the number well within an int.
  if (a.Host.empty() || port.empty() || port.size() > 5)
    return std::nullopt;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.Port);
  // Port is signed, so from_chars accepts "-1" and the lower bound has to reject it.
  if (ec != std::errc() || end != port.data() + port.size() || a.Port < 0 || a.Port > 65535)
    return std::nullopt;
  return a;
}

namespace {

// QUOTEBOT_METRICS_ADDR and the webhook's settings, checked together: the secret and the listen
// address mean something only with a webhook URL.
trovel::Status listenSettings(Settings& s) {
  // Has three outcomes: an error for malformed text, an empty optional for an unset variable, or
  // the address.
  auto address = [](const char* name) -> trovel::Result<std::optional<ListenAddress>> {
    const std::string v = fromEnv(name, "");
    if (v.empty())
      return std::optional<ListenAddress>();
    auto a = ParseListenAddress(v);
    if (!a)
      return trovel::Status::Errorf("{}: \"{}\" is not host:port (a port of 0 to 65535)", name, v);
    return a;
  };
  auto metrics = address("QUOTEBOT_METRICS_ADDR");
  if (!metrics)
    return metrics.status();
  s.MetricsAddress = *metrics;

  s.WebhookURL = fromEnv("TELEGRAM_WEBHOOK_URL", "");
  s.WebhookSecret = fromEnv("TELEGRAM_WEBHOOK_SECRET", "");
  auto listen = address("TELEGRAM_WEBHOOK_LISTEN");
  if (!listen)
    return listen.status();
  // Unset leaves the default address from Settings in place. The first star opens the Result, the
  // second the optional.
  if (*listen)
    s.WebhookListen = **listen;
  if (s.WebhookURL.empty()) {
    // Asks the environment again because WebhookListen always holds an address and cannot show
    // whether one was given. The message names the variable only, as one of the two is a secret.
    for (const char* name : {"TELEGRAM_WEBHOOK_SECRET", "TELEGRAM_WEBHOOK_LISTEN"}) {
      if (!fromEnv(name, "").empty())
        return trovel::Status::Errorf("{}: set without TELEGRAM_WEBHOOK_URL", name);
    }
    return trovel::Status();
  }
  const std::string_view url = s.WebhookURL;
  const bool https = url.starts_with("https://"), http = url.starts_with("http://");
  const std::string_view rest = url.substr(https ? 8 : 7);
  if ((!https && !http) || rest.empty() || rest.front() == '/' ||
      url.find_first_of(" \t\r\n#") != std::string_view::npos)
    return trovel::Status::Errorf(
        "TELEGRAM_WEBHOOK_URL: \"{}\" is not an https:// (or http://) URL with a host", url);
  if (s.WebhookSecret.empty())
    return trovel::Status::Error("TELEGRAM_WEBHOOK_SECRET: required with TELEGRAM_WEBHOOK_URL");
  // 256 characters pass and 257 do not. Unlike the URL's message, this one leaves the value out.
  if (s.WebhookSecret.size() > 256 ||
      !std::all_of(s.WebhookSecret.begin(), s.WebhookSecret.end(), secretChar))
    return trovel::Status::Error(
        "TELEGRAM_WEBHOOK_SECRET: must be 1 to 256 characters of A-Z, a-z, 0-9, _ and -");
  return trovel::Status();
}

}  // namespace

// Compares the whole value, case included, so "Lenient" and "exact " are errors and do not fall
// back to the default.
trovel::Result<SearchMode> LoadSearchMode() {
  const std::string mode = fromEnv("QUOTES_SEARCH_MODE", "exact");
  if (mode == "exact")
    return SearchMode::kExact;
  if (mode == "lenient")
    return SearchMode::kLenient;
  return trovel::Status::Errorf("QUOTES_SEARCH_MODE: \"{}\" is not one of: exact, lenient", mode);
}

trovel::Result<Settings> LoadSettings() {
  Settings s;
  const char* token = std::getenv("TELEGRAM_TOKEN");
  // A std::string must not be built from a null pointer. An empty token is no error here, so the
  // caller has to deal with it.
  s.TelegramToken = token ? token : "";
  s.TelegramAPIURL = withoutTrailingSlashes(fromEnv("TELEGRAM_API_URL", QUOTEBOT_TELEGRAM_API_URL));
  s.SiteHost = fromEnv("QUOTES_SITE_HOST", QUOTEBOT_SITE_HOST);
  std::string listing = QUOTEBOT_LISTING_URL;
  s.ListingURL = fromEnv("QUOTES_LISTING_URL", listing.empty() ? "http://" + s.SiteHost : listing);
  std::string pageBase = QUOTEBOT_PAGE_BASE_URL;
  s.PageBaseURL = withoutTrailingSlashes(
      fromEnv("QUOTES_PAGE_BASE_URL", pageBase.empty() ? "https://" + s.SiteHost : pageBase));
  auto listingMax = sizeFromEnv("QUOTES_LISTING_MAX_BYTES", 1, uint64_t{1} << 32);
  if (!listingMax)
    return listingMax.status();
  // The fallback is the field's own initial value, so the default is stated only in Settings.
  s.ListingMaxBytes = static_cast<size_t>(listingMax->value_or(s.ListingMaxBytes));
  s.StartText = fromEnv("QUOTES_START_TEXT", "");
  auto pages = sizeFromEnv("QUOTES_INLINE_PAGES", 1, 5);
  if (!pages)
    return pages.status();
  s.InlinePages = static_cast<int>(pages->value_or(1));
  auto cacheSeconds = sizeFromEnv("QUOTES_INLINE_CACHE_SECONDS", 0, 86400);
  if (!cacheSeconds)
    return cacheSeconds.status();
  // Unset must stay distinct from 0, which is a valid cache time, so there is no value_or here.
  if (*cacheSeconds)
    s.InlineCacheSeconds = static_cast<int>(**cacheSeconds);
  if (trovel::Status st = listenSettings(s); !st.ok())
    return st;
  auto mode = LoadSearchMode();
  if (!mode)
    return mode.status();
  s.Mode = *mode;
  return s;
}

}  // namespace app::base
