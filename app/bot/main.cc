// quotebot: serves the quotes of quotes.json to Telegram, or (--update) rebuilds that file from
// the quotes website.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "app/base/log.h"
#include "app/base/settings.h"
#include "app/base/signals.h"
#include "app/bot/bot.h"
#include "app/index/served_index.h"
#include "app/quote/quote.h"
#include "app/updater/updater.h"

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
  QUOTEBOT_METRICS_ADDR host:port serving /metrics and /healthz (default empty: none)
  TELEGRAM_WEBHOOK_URL  the public URL Telegram posts updates to (default empty: long polling)
  TELEGRAM_WEBHOOK_LISTEN
                        host:port the bot takes webhook posts on (default 127.0.0.1:8080)
  TELEGRAM_WEBHOOK_SECRET
                        required with a webhook URL: 1-256 of A-Z a-z 0-9 _ - (a secret)
  QUOTES_SEARCH_MODE    exact (default: the analysed words as typed) or lenient (also without
                        accents, with half a last word, a plural flipped, a typo, an elided
                        article dropped; /cite then searches only the words after the command)

Signals (bot mode):
  SIGHUP                reload quotes.json; a file that cannot be loaded keeps the old quotes
  SIGINT, SIGTERM       stop: running handlers finish, then the bot exits with status 0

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
  trovel::Status st = app::updater::Update(settings, std::string(app::quote::kQuoteFile));
  if (!st.ok()) {
    app::base::Log(st.message());
    return 1;
  }
  return 0;
}

// The search over whatever index `served` holds when it starts, timed into `metrics`.
app::bot::SearchFunc searchOf(std::shared_ptr<app::index::ServedQuoteIndex> served,
                              std::shared_ptr<app::bot::Metrics> metrics) {
  return [served = std::move(served), metrics = std::move(metrics)](
             std::string_view text, int from) -> trovel::Result<app::bot::QuotePage> {
    const auto start = std::chrono::steady_clock::now();
    auto page = served->Current()->SearchPage(text, from);
    metrics->SearchDone(std::chrono::steady_clock::now() - start);
    if (!page)
      return page.status();
    const bool more = page->Total > static_cast<uint64_t>(from) + page->Quotes.size();
    return app::bot::QuotePage{std::move(page->Quotes), more};
  };
}

uint64_t documentsOf(const app::index::QuoteIndex& index) {
  auto n = index.Engine().DocCount();
  return n ? *n : 0;
}

int runBot(const app::base::Settings& settings) {
  // Before any thread starts. SIGHUP reloads the quote file once there is one serving (before,
  // it is logged and ignored: the file is being loaded anyway); a shutdown step that depends on
  // the stop signal reads app::base::StopSignal() once RunBot has returned or from a callback on
  // StopToken().
  app::base::InstallSignals(
      {.ExitStatusWhileStarting = 0, .StartingPhase = "start-up", .Extra = {SIGHUP}});
  const std::string path(app::quote::kQuoteFile);
  auto index = app::index::LoadQuoteIndex(path, settings.Mode);
  if (!index) {
    app::base::Log(index.status().message());
    return 1;
  }
  // Shared with the reloader, which may outlive this function on the signal thread.
  auto metrics = std::make_shared<app::bot::Metrics>();
  metrics->IndexLoaded((*index)->Videos.size(), documentsOf(**index));
  auto served = std::make_shared<app::index::ServedQuoteIndex>(std::move(*index));
  auto reloader = std::make_shared<app::index::QuoteReloader>(
      *served, [path, mode = settings.Mode] { return app::index::LoadQuoteIndex(path, mode); },
      [metrics](const app::index::ReloadOutcome& outcome) {
        metrics->ReloadDone(outcome.OK);
        metrics->IndexLoaded(outcome.Quotes, outcome.Documents);
      });
  // The signal thread may still run the handler after it is cleared: the handler keeps what the
  // reloader works on alive, and holds the reloader only while it asks.
  app::base::OnSignal(SIGHUP, [weak = std::weak_ptr(reloader), served] {
    if (auto r = weak.lock())
      r->Request();
  });
  app::bot::RunOptions options;
  options.Stop = app::base::StopToken();
  options.Started = app::base::StartServing;
  options.Metrics = metrics.get();
  const int status = app::bot::RunBot(settings, searchOf(served, metrics), options);
  app::base::OnSignal(SIGHUP, {});
  return status;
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
