// The quote updater: rebuilds the quote file from the quotes website's listing page.
#pragma once

#include <chrono>
#include <string>

#include "app/base/settings.h"
#include "trovel/base/status.h"

namespace app::updater {

struct UpdateOptions {
  std::chrono::milliseconds ConnectTimeout{10'000};
  // Time limit of each request of the fetch (one per redirect hop): a site that stops sending
  // mid-body fails the update once it has passed.
  std::chrono::milliseconds Timeout{60'000};
};

// First removes temporary files of the quote file older than ten minutes (left by an update
// killed outright). Then fetches settings.ListingURL (only settings.SiteHost may be visited), takes
// one quote from each "div.thumb" block in page order (the first img's "alt" and "data-original",
// the first a's "href") and replaces the file at `path` with them. When the fetch fails or the page
// holds no block, the file is left as it was and the error says why; once it is written, logs how
// many quotes it holds. A transfer cut short (a hang past the time limit, a reset connection, fewer
// bytes than announced, a body that does not decompress) is a failed fetch: nothing is written.
trovel::Status Update(const app::base::Settings& settings, const std::string& path = "quotes.json",
                      const UpdateOptions& options = {});

}  // namespace app::updater
