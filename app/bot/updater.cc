/*
 * Rebuilds the quote file in one pass: old temporary files are cleared, the listing page is
 * fetched and the quotes found are written out. A callback gathers them into a local vector during
 * the visit, so it has to be registered first. Writing comes last, and each earlier failure
 * returns before it.
 */
#include "app/bot/updater.h"

#include <vector>

#include "app/base/log.h"
#include "app/bot/crawler.h"
#include "app/quote/quote.h"

namespace app::bot {

using app::quote::Quote;
using trovel::Status;

Status Update(const app::base::Settings& settings, const std::string& path,
              const UpdateOptions& updateOptions) {
  if (size_t stale = app::quote::RemoveStaleTemporaryFiles(path, std::chrono::minutes(10)))
    base::Logf("Removed {} stale temporary file(s) of {}", stale, path);
  CrawlerOptions options;
  options.AllowedDomains = {settings.SiteHost};
  options.ConnectTimeout = updateOptions.ConnectTimeout;
  options.Timeout = updateOptions.Timeout;
  options.MaxBodySize = settings.ListingMaxBytes;
  Crawler crawler(std::move(options));
  std::vector<Quote> quotes;
  TROVEL_RETURN_IF_ERROR(crawler.OnHTML("div.thumb", [&quotes](const HTMLElement& e) {
    Quote q;
    q.Quote = e.ChildAttr("img", "alt");
    q.ThumbURL = e.ChildAttr("img", "data-original");
    q.Page = e.ChildAttr("a", "href");
    quotes.push_back(std::move(q));
  }));
  Status visited = crawler.Visit(settings.ListingURL);
  if (!visited.ok()) {
    // The hint is given for this one error because ListingMaxBytes, passed on above as
    // MaxBodySize, is the limit that was hit.
    const std::string hint =
        visited.Is(ErrBodyTooLarge) ? " (QUOTES_LISTING_MAX_BYTES raises the limit)" : "";
    return Status::WithCause("could not fetch the listing page " + settings.ListingURL + ": " +
                                 visited.message() + hint + "; " + path + " is unchanged",
                             visited);
  }
  // A page that loads but holds no matching block must not replace the list with an empty one.
  if (quotes.empty())
    return Status::Error("no \"div.thumb\" block on the listing page " + settings.ListingURL +
                         "; " + path + " is unchanged");
  Status written = app::quote::WriteQuoteFile(path, quotes);
  if (!written.ok())
    return Status::WithCause("could not create quotes files: " + written.message(), written);
  base::Logf("Wrote {} quote{} to {}", quotes.size(), quotes.size() == 1 ? "" : "s", path);
  return Status();
}

}  // namespace app::bot
