/*
 * Answers Telegram's /cite command and inline queries from a search function, and runs the serving
 * around them. RunBot connects the client, registers the handlers as closures holding their own
 * copies of the search function, then either polls for updates or receives them through an HTTP
 * listener until a stop is requested. An inline query goes from its offset to a page of quotes,
 * then through BuildInlineAnswer, which cuts and escapes the texts. The handlers keep no state
 * between calls. In webhook mode the order matters: the listener is up before the webhook is set,
 * and readiness is reported after that.
 */
#include "app/bot/bot.h"

#include <fmt/format.h>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "app/base/log.h"
#include "app/bot/http_listener.h"
#include "app/bot/webhook.h"
#include "trovel/base/utf8.h"

namespace app::bot {

using app::quote::Quote;

// A code point from 0x10000 up takes a surrogate pair, so "a😀" counts 1 + 2 = 3. The loop's end
// depends on Decode giving a width of at least 1 for non-empty text.
size_t UTF16Units(std::string_view text) {
  size_t units = 0;
  while (!text.empty()) {
    const auto d = trovel::utf8::Decode(text);
    units += d.CodePoint >= 0x10000 ? 2 : 1;
    text.remove_prefix(d.Width);
  }
  return units;
}

// Works in one pass, remembering the last cut that leaves room for the ellipsis. With "abcd" and 3
// units, `fitting` stops at 2 because "abc" already fills the limit; "d" then exceeds it and the
// result is "ab…". "abc" itself comes back whole.
std::string CutToUTF16Units(std::string_view text, size_t maxUnits) {
  static constexpr std::string_view kEllipsis = "\u2026";  // one unit
  size_t units = 0, fitting = 0;                           // `fitting`: bytes leaving room for it
  for (size_t at = 0; at < text.size();) {
    const auto d = trovel::utf8::Decode(text.substr(at));
    units += d.CodePoint >= 0x10000 ? 2 : 1;
    if (units > maxUnits) {
      std::string cut(text.substr(0, fitting));
      cut += kEllipsis;
      return cut;
    }
    at += d.Width;
    if (units + 1 <= maxUnits)
      fitting = at;
  }
  return std::string(text);
}

// Going byte by byte is sound for UTF-8, since these three ASCII bytes never occur inside a longer
// sequence. Quotation marks stay as they are, so the result suits element text but not an
// attribute value.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void HandleCite(telegram::Client& client, const SearchFunc& search,
                const telegram::Message& message) {
  auto page = search(message.Text, 0);
  // A failed search and an empty page get the same reply. The error test must come first, because
  // an error holds no page to look into.
  if (!page || page->Quotes.empty()) {
    (void)client.SendMessage(message.Chat.ID, kNoQuoteFound);
    return;
  }
  (void)client.SendMessage(message.Chat.ID,
                           CutToUTF16Units(page->Quotes.front().Quote, kMaxMessageUnits));
}

// In lenient mode "/cite@bot le chat" gives " le chat", leading space included, and a bare "/cite"
// gives an empty text. A message without the slash is passed on whole in both modes.
std::string_view CiteText(std::string_view messageText, base::SearchMode mode) {
  if (mode != base::SearchMode::kLenient || !messageText.starts_with('/'))
    return messageText;
  // The command word runs to the first white space; "@botname" is part of it.
  size_t end = 0;
  // The cast is needed because isspace is undefined for negative values, which the bytes of
  // accented letters are where char is signed.
  while (end < messageText.size() && !std::isspace(static_cast<unsigned char>(messageText[end])))
    ++end;
  return messageText.substr(end);
}

void HandleStart(telegram::Client& client, std::string_view text,
                 const telegram::Message& message) {
  if (message.Chat.Type != "private") {
    // Dispatch has already dropped commands naming another bot; a bare one is not for us.
    auto command = telegram::ParseCommand(message.Text);
    if (!command || command->BotName.empty())
      return;
  }
  (void)client.SendMessage(message.Chat.ID, text);
}

// Builds {"commands": [{"command": ..., "description": ...}, ...]}, with keys in insertion order.
// The names go without the slash that HandleCommand is given.
nlohmann::ordered_json BotCommandsJSON() {
  nlohmann::ordered_json commands = nlohmann::ordered_json::array();
  for (const auto& [name, description] :
       {std::pair{"cite", "Cherche une citation : /cite quelques mots"},
        std::pair{"help", "Comment utiliser le bot"}}) {
    nlohmann::ordered_json c;
    c["command"] = name;
    c["description"] = description;
    commands.push_back(std::move(c));
  }
  nlohmann::ordered_json body;
  body["commands"] = std::move(commands);
  return body;
}

telegram::InlineAnswer BuildInlineAnswer(const std::vector<Quote>& quotes,
                                         std::string_view pageBaseURL, int firstID) {
  telegram::InlineAnswer answer;
  // Set before the loop, so an answer without results still shows the button.
  answer.Button =
      telegram::InlineQueryResultsButton{std::string(kButtonText), std::string(kStartParameter)};
  answer.Results.reserve(quotes.size());
  for (size_t i = 0; i < quotes.size(); ++i) {
    const Quote& q = quotes[i];
    const std::string link = q.VideoURL(pageBaseURL);
    telegram::InlineQueryResultVideo v;
    // Continuing from firstID keeps the IDs distinct across the pages of one query: firstID 10
    // gives "10", "11", "12" and so on.
    v.ID = std::to_string(firstID + static_cast<int>(i));
    // Telegram counts the message text after its HTML is read, so the escapes cost nothing. A
    // link of outside length may take up to half of the room; the quote gets the rest.
    const std::string shownLink = CutToUTF16Units(link, kMaxMessageUnits / 2);
    // The 2 is the blank line's two newlines. A link of 40 units leaves 4096 - 2 - 40 = 4054 for
    // the quote; the longest shown link, 2048 units, leaves 2046, so the unsigned subtraction
    // cannot wrap.
    const std::string quote =
        CutToUTF16Units(q.Quote, kMaxMessageUnits - 2 - UTF16Units(shownLink));
    // Escaping comes after cutting, so that a cut never falls inside an entity such as "&amp;".
    v.Content.MessageText = fmt::format("{}\n\n{}", EscapeHTML(quote), EscapeHTML(shownLink));
    v.Content.ParseMode = "HTML";
    v.Content.DisableWebPagePreview = false;
    // The result opens the full link, even where the one shown in the message was cut.
    v.VideoURL = link;
    // Marks the URL as a page with a player and not a video file; the Bot API then requires the
    // message content filled in above.
    v.MimeType = "text/html";
    v.ThumbURL = q.ThumbURL;
    v.Title = CutToUTF16Units(q.Quote, kMaxTitleUnits);
    answer.Results.push_back(std::move(v));
  }
  return answer;
}

namespace {

// Must equal the number of quotes in a full page from the search function, since the next offset
// is computed from it and not from the quotes received.
constexpr int kPageSize = 10;

// The first result of the page that `offset` names, when it is one that an answer with `pages`
// pages carries: "" (0), or "10", "20", ... below kPageSize * pages, written as we write them.
std::optional<int> pageStart(std::string_view offset, int pages) {
  if (offset.empty())
    return 0;
  // Comparing text avoids parsing outside input. With 3 pages "10" and "20" are found, while "30",
  // "010" and "-10" are not.
  for (int from = kPageSize; from < kPageSize * pages; from += kPageSize) {
    if (offset == std::to_string(from))
      return from;
  }
  return std::nullopt;
}

}  // namespace

void HandleInlineQuery(telegram::Client& client, const SearchFunc& search,
                       const InlineOptions& options, const telegram::InlineQuery& query) {
  const std::optional<int> from = options.Pages > 1 ? pageStart(query.Offset, options.Pages) : 0;
  // Starts as an empty page, so an unknown offset skips the search and takes the same path as a
  // page without quotes.
  trovel::Result<QuotePage> page = QuotePage();
  if (from)
    page = search(query.Query, *from);
  const bool empty = !page || page->Quotes.empty();
  // An empty optional does not equal 0, so an unknown offset goes on to get an answer; a first
  // page without quotes ends here.
  if (empty && from == 0) {
    base::Log(kNoQuoteFound);
    return;
  }
  telegram::InlineAnswer answer;
  if (empty) {
    // Scrolled past what matches now (or an offset we never sent): nothing more to show.
    answer = BuildInlineAnswer({}, options.PageBaseURL);
  } else {
    for (const Quote& q : page->Quotes)
      base::Logf("{{{}, {}}}\n", q.VideoURL(options.PageBaseURL), q.ThumbURL);
    answer = BuildInlineAnswer(page->Quotes, options.PageBaseURL, *from);
    // Uses the same bound as pageStart, so each offset sent is accepted when it comes back. With 3
    // pages, page 0 names "10", page 10 names "20", and page 20 names none since 30 < 30 fails.
    if (page->More && *from + kPageSize < kPageSize * options.Pages)
      answer.NextOffset = std::to_string(*from + kPageSize);
  }
  answer.CacheTime = options.CacheSeconds;
  trovel::Status st = client.AnswerInlineQuery(query.ID, std::move(answer));
  if (!st.ok())
    base::Log(st.message());
}

namespace {

// Routes /metrics and /healthz of `server` to `metrics`.
void serveMetrics(httplib::Server& server, const Metrics& metrics) {
  // Both routes hold `metrics` by reference, so it must outlive the server. RunBot ensures this by
  // having the metrics before it makes a listener.
  server.Get("/metrics", [&metrics](const httplib::Request&, httplib::Response& res) {
    res.set_content(metrics.Text(), "text/plain; version=0.0.4; charset=utf-8");
  });
  server.Get("/healthz", [&metrics](const httplib::Request&, httplib::Response& res) {
    if (auto why = metrics.Unhealthy()) {
      res.status = 503;
      res.set_content(*why + "\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content("ok\n", "text/plain; charset=utf-8");
  });
}

trovel::Status startListener(HTTPListener& listener, const base::ListenAddress& address,
                             std::string_view what) {
  trovel::Status st = listener.Start(address);
  if (!st.ok())
    return st;
  // The log line takes the port from the started listener, because a configured port of 0 leaves
  // the choice to the system.
  base::ListenAddress bound = address;
  bound.Port = listener.Port();
  base::Logf("Serving {} on {}", what, FormatAddress(bound));
  return st;
}

}  // namespace

// Locals are destroyed in reverse order, and the steps rely on it: listeners go first, then the
// receiver, the stop callback, the client and the metrics, so nothing outlives what it refers to.
// Keep that order when adding a local.
int RunBot(const app::base::Settings& settings, const SearchFunc& search,
           const RunOptions& options) {
  Metrics ownMetrics;
  Metrics& metrics = options.Metrics != nullptr ? *options.Metrics : ownMetrics;
  const bool webhook = !settings.WebhookURL.empty();
  if (webhook)
    metrics.SetWebhookReady(false);
  telegram::ClientOptions clientOptions;
  clientOptions.Token = settings.TelegramToken;
  if (!settings.TelegramAPIURL.empty())
    clientOptions.APIURL = settings.TelegramAPIURL;
  clientOptions.PollTimeoutSeconds = 10;
  clientOptions.Observer = &metrics;
  // Runs after the settings are applied, so it can override each of them, Workers included.
  if (options.AdjustClient)
    options.AdjustClient(clientOptions);
  // Read after AdjustClient may have changed it and before the options are moved away.
  const size_t workers = clientOptions.Workers;
  auto client = telegram::Client::Create(std::move(clientOptions));
  if (!client) {
    base::Logf("Could not connect to telegram: {}\n", client.status().message());
    return 1;
  }
  telegram::Client& c = **client;
  // Wraps the search for /cite alone. Inline queries carry no command word, so their handler gets
  // the plain `search`.
  SearchFunc cite = [search, mode = settings.Mode](std::string_view text, int from) {
    return search(CiteText(text, mode), from);
  };
  c.HandleCommand("/cite", [cite](telegram::Client& cl, const telegram::Message& m) {
    HandleCite(cl, cite, m);
  });
  if (!settings.StartText.empty()) {
    auto start = [text = settings.StartText](telegram::Client& cl, const telegram::Message& m) {
      HandleStart(cl, text, m);
    };
    c.HandleCommand("/start", start);
    c.HandleCommand("/help", start);
    if (auto set = c.Call("setMyCommands", BotCommandsJSON()); !set)
      base::Logf("Could not set the bot's commands: {}", set.status().message());
  }
  InlineOptions inlineOptions{settings.PageBaseURL, settings.InlinePages,
                              settings.InlineCacheSeconds};
  c.HandleInlineQueries(
      [search, inlineOptions](telegram::Client& cl, const telegram::InlineQuery& q) {
        HandleInlineQuery(cl, search, inlineOptions, q);
      });
  // Runs at once if the stop was already requested, otherwise on the thread that requests it. Its
  // destructor waits for a call in progress on another thread, so `c` stays valid throughout.
  std::stop_callback onStop(options.Stop, [&c] { c.Stop(); });
  auto started = [&options] {
    if (options.Started)
      options.Started();
    base::Log("Bot started");
  };

  // Declared before the listeners, so that it outlives them: they wait for its handlers.
  std::optional<WebhookReceiver> receiver;
  if (webhook)
    receiver.emplace(c, settings.WebhookSecret, workers, &metrics);
  // An unset metrics address equals no listen address. When both are the same, one listener has to
  // serve everything, as a second could not bind the port.
  const bool shared = webhook && settings.MetricsAddress == settings.WebhookListen;
  std::optional<HTTPListener> metricsListener, webhookListener;
  if (settings.MetricsAddress && !shared) {
    metricsListener.emplace(4);
    serveMetrics(metricsListener->Server(), metrics);
    if (auto st =
            startListener(*metricsListener, *settings.MetricsAddress, "/metrics and /healthz");
        !st.ok()) {
      base::Logf("Could not listen for metrics: {}", st.message());
      return 1;
    }
  }
  if (webhook) {
    // When shared, adds the four threads that a separate metrics listener would have had.
    webhookListener.emplace(receiver->ListenerThreads() + (shared ? 4 : 0));
    httplib::Server& server = webhookListener->Server();
    server.set_payload_max_length(kMaxWebhookBody);
    const std::string path = WebhookPath(settings.WebhookURL);
    receiver->Register(server, path);
    if (shared)
      serveMetrics(server, metrics);
    // Listening comes before SetWebhook, because Telegram may start posting as soon as the webhook
    // is accepted.
    if (auto st = startListener(*webhookListener, settings.WebhookListen,
                                shared ? "webhook posts, /metrics and /healthz" : "webhook posts");
        !st.ok()) {
      base::Logf("Could not listen for webhook posts: {}", st.message());
      return 1;
    }
    if (auto st = c.SetWebhook(settings.WebhookURL, settings.WebhookSecret); !st.ok()) {
      // A stop requested meanwhile also stops the client, so a failure here then counts as a
      // normal end and not as an error.
      if (options.Stop.stop_requested())
        return 0;
      base::Logf("Could not set the webhook: {}", st.message());
      return 1;
    }
    metrics.SetWebhookReady(true);
    started();
    // Serves until stopped; then the listener stops accepting and waits for the posts it serves,
    // and they for their handlers. The webhook stays set: Telegram keeps the updates meanwhile.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, options.Stop, [] { return false; });
    // Withdrawn before the listener stops, so the metrics do not call the webhook ready while
    // posts are being refused.
    metrics.SetWebhookReady(false);
    webhookListener->Stop();
    return 0;
  }
  started();
  // Blocks until the stop callback calls c.Stop(); the metrics listener, if there is one, serves
  // until the function returns.
  c.Run();
  return 0;
}

}  // namespace app::bot
