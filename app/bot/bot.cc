#include "app/bot/bot.h"

#include <fmt/format.h>

#include <stop_token>

#include "app/base/log.h"

namespace app::bot {

using app::quote::Quote;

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

void HandleCite(Client& client, const SearchFunc& search, const Message& message) {
  auto quotes = search(message.Text);
  if (!quotes || quotes->empty()) {
    (void)client.SendMessage(message.Chat.ID, kNoQuoteFound);
    return;
  }
  (void)client.SendMessage(message.Chat.ID, quotes->front().Quote);
}

InlineAnswer BuildInlineAnswer(const std::vector<Quote>& quotes, std::string_view pageBaseURL) {
  InlineAnswer answer;
  answer.SwitchPMParameter = "Ajoute moi";
  answer.Results.reserve(quotes.size());
  for (size_t i = 0; i < quotes.size(); ++i) {
    const Quote& q = quotes[i];
    const std::string link = q.VideoURL(pageBaseURL);
    InlineQueryResultVideo v;
    v.ID = std::to_string(i);
    v.Content.MessageText = fmt::format("{}\n\n{}", EscapeHTML(q.Quote), EscapeHTML(link));
    v.Content.ParseMode = "HTML";
    v.Content.DisableWebPagePreview = false;
    v.VideoURL = link;
    v.MimeType = "text/html";
    v.ThumbURL = q.ThumbURL;
    v.Title = q.Quote;
    answer.Results.push_back(std::move(v));
  }
  return answer;
}

void HandleInlineQuery(Client& client, const SearchFunc& search, std::string_view pageBaseURL,
                       const InlineQuery& query) {
  auto quotes = search(query.Query);
  if (!quotes || quotes->empty()) {
    base::Log(kNoQuoteFound);
    return;
  }
  for (const Quote& q : *quotes) base::Logf("{{{}, {}}}\n", q.VideoURL(pageBaseURL), q.ThumbURL);
  trovel::Status st = client.AnswerInlineQuery(query.ID, BuildInlineAnswer(*quotes, pageBaseURL));
  if (!st.ok())
    base::Log(st.message());
}

int RunBot(const app::base::Settings& settings, SearchFunc search, const RunOptions& options) {
  ClientOptions clientOptions;
  clientOptions.Token = settings.TelegramToken;
  if (!settings.TelegramAPIURL.empty())
    clientOptions.APIURL = settings.TelegramAPIURL;
  clientOptions.PollTimeoutSeconds = 10;
  if (options.AdjustClient)
    options.AdjustClient(clientOptions);
  auto client = Client::Create(std::move(clientOptions));
  if (!client) {
    base::Logf("Could not connect to telegram: {}\n", client.status().message());
    return 1;
  }
  Client& c = **client;
  const std::string pageBaseURL = settings.PageBaseURL;
  c.HandleCommand("/cite", [search](Client& cl, const Message& m) { HandleCite(cl, search, m); });
  c.HandleInlineQueries([search, pageBaseURL](Client& cl, const InlineQuery& q) {
    HandleInlineQuery(cl, search, pageBaseURL, q);
  });
  if (options.Started)
    options.Started();
  base::Log("Bot started");
  std::stop_callback onStop(options.Stop, [&c] { c.Stop(); });
  c.Run();
  return 0;
}

}  // namespace app::bot
