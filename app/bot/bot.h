// The bot's two handlers (the /cite command and inline queries) and bot mode's serving steps:
// connect to the Bot API, register the handlers, serve until stopped.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "app/base/settings.h"
#include "app/bot/metrics.h"
#include "app/quote/quote.h"
#include "app/telegram/client.h"
#include "trovel/base/status.h"

namespace app::bot {

// One page of a search: up to ten quotes, best first, and whether more match after them.
struct QuotePage {
  std::vector<app::quote::Quote> Quotes;
  bool More = false;
};

// The page of quotes for a text after the `from` best (0: the first page), or an error; a page
// with no quote is no match. Called from many handler threads at once.
using SearchFunc = std::function<trovel::Result<QuotePage>(std::string_view text, int from)>;

// What the cite handler answers when nothing is found, and what the inline handler logs then.
inline constexpr std::string_view kNoQuoteFound = "Pas de fichier de citations trouvé";

// The button above every inline answer, which opens a private chat with the bot; Telegram then
// sends "/start " + kStartParameter there.
inline constexpr std::string_view kButtonText = "Ajoute moi";
inline constexpr std::string_view kStartParameter = "ajoute_moi";

// /cite: searches the whole message text (the command word included) and sends the best quote's
// text (cut to kMaxMessageUnits) to the chat, or kNoQuoteFound. The sending's result is not
// examined.
void HandleCite(telegram::Client& client, const SearchFunc& search,
                const telegram::Message& message);

// The text /cite searches in a message that starts with the command: in exact mode the whole
// text, command word included; in lenient mode what follows the command word and its
// "@botname".
std::string_view CiteText(std::string_view messageText, base::SearchMode mode);

// /start (with or without a start parameter) and /help: replies `text`, as plain text, in a
// private chat; in a group only when the command names this bot ("/help@thisbot"), since a bare
// /help there is meant for whichever bot the person has in mind.
void HandleStart(telegram::Client& client, std::string_view text, const telegram::Message& message);

// The command list set with setMyCommands when a start text is given: "cite" and "help", with
// French descriptions.
nlohmann::ordered_json BotCommandsJSON();

// The inline answer for `quotes` (each text cut to the Bot API's lengths: the quote in the
// message text so that its blank line and link still fit, the title to kMaxTitleUnits): one
// video result per quote, IDs firstID, firstID + 1,
// ..., linking to VideoURL(pageBaseURL); the posted message is the quote and the link,
// HTML-escaped, in parse mode "HTML"; the button kButtonText with kStartParameter above them.
telegram::InlineAnswer BuildInlineAnswer(const std::vector<app::quote::Quote>& quotes,
                                         std::string_view pageBaseURL, int firstID = 0);

// How inline queries are answered, from the settings.
struct InlineOptions {
  std::string PageBaseURL;          // VideoURL's root
  int Pages = 1;                    // pages of ten results a query may scroll through
  std::optional<int> CacheSeconds;  // the answer's "cache_time"; none: left out
};

// Inline query: searches its text; on an error logs kNoQuoteFound and answers nothing; else logs
// "{link, thumb}" per result and answers with BuildInlineAnswer, logging a failed answer.
// With Pages > 1 the query's offset picks the page: "" the first, "10", "20", ... the next ones
// (result IDs go on from the offset), and an answer carries the next page's offset as
// "next_offset" while more quotes match and pages are left. A later page that is empty, and an
// offset that no answer of ours carries, get an answer without results (never an error, which
// Telegram would show). With Pages == 1 the offset is not looked at.
void HandleInlineQuery(telegram::Client& client, const SearchFunc& search,
                       const InlineOptions& options, const telegram::InlineQuery& query);

// Lengths of what the Bot API takes, in UTF-16 code units as Telegram counts them. A longer text
// is refused, and the person then gets nothing; so quotes (outside text, any length) are cut.
inline constexpr size_t kMaxMessageUnits = 4096;  // a message text, an inline message_text
inline constexpr size_t kMaxTitleUnits = 256;     // a result's title: one line in the list

// UTF-16 code units of `text`; an ill-formed sequence counts as the one U+FFFD it is sent as.
size_t UTF16Units(std::string_view text);

// `text` when it takes at most `maxUnits` UTF-16 code units; else its longest prefix that ends
// between code points and takes, with "…" appended, at most `maxUnits`. REQUIRES: maxUnits >= 1.
std::string CutToUTF16Units(std::string_view text, size_t maxUnits);

// "&", "<" and ">" as "&amp;", "&lt;" and "&gt;", for text in an HTML-parsed message.
std::string EscapeHTML(std::string_view text);

struct RunOptions {
  // Ends the bot; RunBot then returns 0 once running handlers are done.
  std::stop_token Stop;
  // Called once the client is connected and the handlers are registered, just before "Bot
  // started" is logged: start-up is over (the process's signal handling changes phase here).
  std::function<void()> Started;
  // Test hooks: the client's options are made from the settings, then this may change them.
  std::function<void(telegram::ClientOptions&)> AdjustClient;
  // Told of the bot's traffic, and served on settings.MetricsAddress when that is set; borrowed.
  // Null: RunBot keeps metrics of its own.
  class Metrics* Metrics = nullptr;
};

// Bot mode after the index is built: connects with settings.TelegramToken to
// settings.TelegramAPIURL (failure: logs "Could not connect to telegram: %s", returns 1),
// registers the handlers, serves /metrics and /healthz when settings.MetricsAddress is set, logs
// "Bot started" and serves until options.Stop, then returns 0. Updates come by long polling, or,
// when settings.WebhookURL is set, by webhook: the listener on settings.WebhookListen is started,
// setWebhook called (refused: logs "Could not set the webhook: %s", returns 1), and on Stop the
// listener stops accepting, running handlers finish, and the webhook is left set. A listener
// that cannot bind logs "Could not listen on ..." and returns 1.
// With settings.StartText, also handles /start and /help and sets the command list once
// (BotCommandsJSON) before serving; a failure to set it is logged and the bot starts anyway.
int RunBot(const app::base::Settings& settings, const SearchFunc& search,
           const RunOptions& options = {});

}  // namespace app::bot
