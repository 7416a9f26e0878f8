// quotebot: serves the quotes of quotes.json to Telegram, or (--update) rebuilds that file from
// the quotes website.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/base/log.h"
#include "app/base/settings.h"
#include "app/base/signals.h"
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
  QUOTES_LISTING_MAX_BYTES
                        longest listing page --update reads, in bytes once decompressed
                        (default 10485760); a longer page fails the update, quotes.json unchanged
  QUOTES_START_TEXT     the reply to /start and /help (in private chats, or addressed to the bot
                        in groups); also sets the bot's command list at start-up (default empty:
                        no reply, command list left alone)
  QUOTES_INLINE_PAGES   pages of ten results an inline query can scroll through, 1 to 5
                        (default 1)
  QUOTES_INLINE_CACHE_SECONDS
                        how long Telegram may cache an inline answer, 0 to 86400 (default: not
                        sent, Telegram's own default)

Files:
  quotes.json           the quote list, in the working directory; read in bot mode, written by
                        --update
)";

int runUpdate(const app::base::Settings& settings) {
  // A stop signal ends an update at once with status 1; the temporary file being written goes
  // with it, and quotes.json stays as it was.
  app::base::InstallSignals({.ExitStatusWhileStarting = 1,
                             .StartingPhase = "the update; quotes.json is unchanged",
                             .Extra = {}});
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

int runBot(const app::base::Settings& settings) {
  // Before any thread starts. A signal that should do something while serving (a reload, say)
  // is listed in Extra here and gets its handler with app::base::OnSignal once there is
  // something to act on; a shutdown step that depends on the stop signal reads
  // app::base::StopSignal() once RunBot has returned or from a callback on StopToken().
  app::base::InstallSignals(
      {.ExitStatusWhileStarting = 0, .StartingPhase = "start-up", .Extra = {}});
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
  options.Stop = app::base::StopToken();
  options.Started = app::base::StartServing;
  return app::bot::RunBot(settings, std::move(*search), options);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--help" || mode == "-h") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  auto settings = app::base::LoadSettings();
  if (!settings) {
    app::base::Log(settings.status().message());
    return 1;
  }
  if (mode == "--update")
    return runUpdate(*settings);
  return runBot(*settings);
}
