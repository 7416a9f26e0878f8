// quotebot: serves the quotes of quotes.json to Telegram, or (--update) rebuilds that file from
// the quotes website.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/base/log.h"
#include "app/base/settings.h"
#include "app/quote/quote.h"

namespace {

constexpr std::string_view kUsage =
    R"(Usage: quotebot [--update | --help]

Serves the quotes of ./quotes.json to Telegram: inline queries (@bot words) and /cite words.

Modes (only the first argument is examined):
  (none)      bot mode: load quotes.json, index it, connect to Telegram, answer until stopped
  --update    fetch the quotes website's listing page and rewrite quotes.json
  --help, -h  print this text

Settings (environment):
  TELEGRAM_TOKEN        the bot's API token (a secret; never logged)
  TELEGRAM_API_URL      Bot API base URL (default https://api.telegram.org; a local Bot API server
                        or a test fake may be used instead)
  QUOTES_SITE_HOST      the quotes website's host name, the only host the updater visits
  QUOTES_LISTING_URL    the listing page (default http://QUOTES_SITE_HOST)
  QUOTES_PAGE_BASE_URL  root of the clip pages in answers (default https://QUOTES_SITE_HOST)

Files:
  quotes.json           the quote list, in the working directory; read in bot mode, written by
                        --update
)";

int runUpdate(const app::base::Settings&) {
  std::fputs("Updating quotes\n", stdout);
  std::fflush(stdout);
  app::base::Log("The quote updater is not built yet; quotes.json is unchanged");
  return 1;
}

int runBot(const app::base::Settings&) {
  const std::string path(app::quote::kQuoteFile);
  auto quotes = app::quote::LoadQuoteFile(path);
  if (!quotes) {
    const trovel::Status& err = quotes.status();
    if (err.Is(app::quote::ErrOpenQuoteFile))
      app::base::Logf("Could not open quote file: {}\n", err.message());
    else if (err.Is(app::quote::ErrReadQuoteFile))
      app::base::Logf("Could not read quote file: {}\n", err.message());
    else
      app::base::Logf("Could not Unmarshal  quote file: {}\n", err.message());
    return 1;
  }
  app::base::Logf("Loaded {} quotes, but the search index is not built yet: not serving",
                  quotes->size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--help" || mode == "-h") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  app::base::Settings settings = app::base::LoadSettings();
  if (mode == "--update")
    return runUpdate(settings);
  return runBot(settings);
}
