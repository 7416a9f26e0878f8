// The quote updater: rebuilds the quote file from the quotes website's listing page.
#pragma once

#include <string>

#include "app/base/settings.h"
#include "trovel/base/status.h"

namespace app::bot {

// Fetches settings.ListingURL (only settings.SiteHost may be visited), takes one quote from each
// "div.thumb" block in page order (the first img's "alt" and "data-original", the first a's
// "href") and replaces the file at `path` with them. When the fetch fails or the page holds no
// block, the file is left as it was and the error says why.
trovel::Status Update(const app::base::Settings& settings, const std::string& path = "quotes.json");

}  // namespace app::bot
