/*
 * Turns one listing page into the quote file, in a fixed order: check the configured host, clear
 * old temporary files, fetch and collect, then write. Matched blocks gather in a local vector
 * while the crawler runs, and the file is written only after the visit has succeeded and yielded
 * at least one block. Each failing step returns early with its own error text.
 */
#include "app/updater/updater.h"

#include <vector>

#include "app/base/log.h"
#include "app/quote/quote.h"
#include "app/updater/crawler.h"

namespace app::updater {

using app::quote::Quote;
using trovel::Status;

namespace {

// Says what is wrong when the listing page's host is not the allowed one, before the crawler's
// bare "Forbidden domain" would.
Status checkSiteHost(const app::base::Settings& settings, const std::string& path) {
  const std::string& host = settings.SiteHost;
  // Exactly one colon is read as host:port, so "example.com:8080" is rejected and the message
  // suggests "example.com". With two or more colons, as in the IPv6 address "::1", the value
  // passes on to the comparison below.
  if (size_t colon = host.find(':');
      colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    return Status::Errorf(
        "QUOTES_SITE_HOST \"{}\" holds a port: it names the one host the updater visits "
        "(\"{}\"), and a port belongs in QUOTES_LISTING_URL (http://{}/); {} is unchanged",
        host, host.substr(0, colon), host, path);
  }
  if (const std::string listingHost = HostOf(settings.ListingURL); listingHost != host) {
    return Status::Errorf(
        "could not fetch the listing page {}: Forbidden domain: its host \"{}\" is not the "
        "allowed host \"{}\" (QUOTES_SITE_HOST); {} is unchanged",
        settings.ListingURL, listingHost, host, path);
  }
  return Status();
}

}  // namespace

Status Update(const app::base::Settings& settings, const std::string& path,
              const UpdateOptions& updateOptions) {
  TROVEL_RETURN_IF_ERROR(checkSiteHost(settings, path));
  // Runs before the fetch, so old files go even when the update then fails. Younger ones stay, as
  // another update may still be writing them.
  if (size_t stale = app::quote::RemoveStaleTemporaryFiles(path, std::chrono::minutes(10)))
    base::Logf("Removed {} stale temporary file(s) of {}", stale, path);
  CrawlerOptions options;
  options.AllowedDomains = {settings.SiteHost};
  options.ConnectTimeout = updateOptions.ConnectTimeout;
  options.Timeout = updateOptions.Timeout;
  options.MaxBodySize = settings.ListingMaxBytes;
  Crawler crawler(std::move(options));
  std::vector<Quote> quotes;
  // Must be registered before Visit, which fills `quotes` through the captured reference. A block
  // lacking an attribute still adds a quote, with that field empty.
  TROVEL_RETURN_IF_ERROR(crawler.OnHTML("div.thumb", [&quotes](const HTMLElement& e) {
    Quote q;
    q.Quote = e.ChildAttr("img", "alt");
    q.ThumbURL = e.ChildAttr("img", "data-original");
    q.Page = e.ChildAttr("a", "href");
    quotes.push_back(std::move(q));
  }));
  Status visited = crawler.Visit(settings.ListingURL);
  if (!visited.ok()) {
    const std::string hint =
        visited.Is(ErrBodyTooLarge) ? " (QUOTES_LISTING_MAX_BYTES raises the limit)" : "";
    return Status::WithCause("could not fetch the listing page " + settings.ListingURL + ": " +
                                 visited.message() + hint + "; " + path + " is unchanged",
                             visited);
  }
  // A page can arrive whole yet hold no block; writing then would replace the existing quotes with
  // an empty list.
  if (quotes.empty())
    return Status::Error("no \"div.thumb\" block on the listing page " + settings.ListingURL +
                         "; " + path + " is unchanged");
  Status written = app::quote::WriteQuoteFile(path, quotes);
  if (!written.ok())
    return Status::WithCause("could not create quotes files: " + written.message(), written);
  base::Logf("Wrote {} quote{} to {}", quotes.size(), quotes.size() == 1 ? "" : "s", path);
  return Status();
}

}  // namespace app::updater
