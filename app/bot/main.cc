// quotebot: serves the quotes of quotes.json to Telegram, or (--update) rebuilds that file from
// the quotes website.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/log.h"
#include "app/base/settings.h"
#include "app/bot/bot.h"
#include "app/bot/updater.h"
#include "app/index/quote_index.h"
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

int runUpdate(const app::base::Settings& settings) {
  std::fputs("Updating quotes\n", stdout);
  std::fflush(stdout);
  trovel::Status st = app::bot::Update(settings, std::string(app::quote::kQuoteFile));
  if (!st.ok()) {
    app::base::Log(st.message());
    return 1;
  }
  return 0;
}

// Builds the quote index from `quotes` and returns the search over it. Until the index is wired
// in, bot mode ends here with "Could not index quotes: ..." and status 1.
trovel::Result<app::bot::SearchFunc> buildSearch(std::vector<app::quote::Quote> quotes) {
  auto index = app::index::indexQuotes(std::move(quotes));
  if (!index)
    return index.status();
  // Read-only from here on; every handler thread searches it at once.
  auto shared = std::make_shared<const app::index::QuoteIndex>(std::move(*index));
  return app::bot::SearchFunc([shared](std::string_view text) { return shared->Search(text); });
}

// Ended by SIGINT or SIGTERM, which every thread blocks and one thread waits for.
std::stop_source& stopSource() {
  static std::stop_source* const source = new std::stop_source;
  return *source;
}

// Blocks SIGINT and SIGTERM in this thread, so in every thread started after it, and waits for
// them in a thread of its own that ends the bot. Must run before any other thread starts.
void stopOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    stopSource().request_stop();
  }).detach();
}

int runBot(const app::base::Settings& settings) {
  stopOnSignals();
  const std::string path(app::quote::kQuoteFile);
  auto quotes = app::quote::LoadQuoteFile(path);
  if (!quotes) {
    app::base::Log(app::quote::LoadFailureMessage(quotes.status()));
    return 1;
  }
  auto search = buildSearch(std::move(*quotes));
  if (!search) {
    app::base::Logf("Could not index quotes: {}\n", search.status().message());
    return 1;
  }
  app::bot::RunOptions options;
  options.Stop = stopSource().get_token();
  return app::bot::RunBot(settings, std::move(*search), options);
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
