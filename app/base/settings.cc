#include "app/base/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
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
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < lo || n > hi)
    return trovel::Status::Errorf("{}: \"{}\" is not a whole number from {} to {}", name, text, lo,
                                  hi);
  return std::optional<uint64_t>(n);
}

}  // namespace

trovel::Result<Settings> LoadSettings() {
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
  auto listingMax = sizeFromEnv("QUOTES_LISTING_MAX_BYTES", 1, uint64_t{1} << 32);
  if (!listingMax)
    return listingMax.status();
  s.ListingMaxBytes = static_cast<size_t>(listingMax->value_or(s.ListingMaxBytes));
  s.StartText = fromEnv("QUOTES_START_TEXT", "");
  auto pages = sizeFromEnv("QUOTES_INLINE_PAGES", 1, 5);
  if (!pages)
    return pages.status();
  s.InlinePages = static_cast<int>(pages->value_or(1));
  auto cacheSeconds = sizeFromEnv("QUOTES_INLINE_CACHE_SECONDS", 0, 86400);
  if (!cacheSeconds)
    return cacheSeconds.status();
  if (*cacheSeconds)
    s.InlineCacheSeconds = static_cast<int>(**cacheSeconds);
  return s;
}

}  // namespace app::base
