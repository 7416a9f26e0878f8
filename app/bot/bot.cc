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

void HandleStart(Client& client, std::string_view text, const Message& message) {
  if (message.Chat.Type != "private") {
    // Dispatch has already dropped commands naming another bot; a bare one is not for us.
    auto command = ParseCommand(message.Text);
    if (!command || command->BotName.empty())
      return;
  }
  (void)client.SendMessage(message.Chat.ID, text);
}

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

InlineAnswer BuildInlineAnswer(const std::vector<Quote>& quotes, std::string_view pageBaseURL) {
  InlineAnswer answer;
  answer.Button = InlineQueryResultsButton{std::string(kButtonText), std::string(kStartParameter)};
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

void HandleInlineQuery(Client& client, const SearchFunc& search, const InlineOptions& options,
                       const InlineQuery& query) {
  auto quotes = search(query.Query);
  if (!quotes || quotes->empty()) {
    base::Log(kNoQuoteFound);
    return;
  }
  for (const Quote& q : *quotes)
    base::Logf("{{{}, {}}}\n", q.VideoURL(options.PageBaseURL), q.ThumbURL);
  InlineAnswer answer = BuildInlineAnswer(*quotes, options.PageBaseURL);
  answer.CacheTime = options.CacheSeconds;
  trovel::Status st = client.AnswerInlineQuery(query.ID, std::move(answer));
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
  c.HandleCommand("/cite", [search](Client& cl, const Message& m) { HandleCite(cl, search, m); });
  if (!settings.StartText.empty()) {
    auto start = [text = settings.StartText](Client& cl, const Message& m) {
      HandleStart(cl, text, m);
    };
    c.HandleCommand("/start", start);
    c.HandleCommand("/help", start);
    if (auto set = c.Call("setMyCommands", BotCommandsJSON()); !set)
      base::Logf("Could not set the bot's commands: {}", set.status().message());
  }
  InlineOptions inlineOptions{settings.PageBaseURL, settings.InlineCacheSeconds};
  c.HandleInlineQueries([search, inlineOptions](Client& cl, const InlineQuery& q) {
    HandleInlineQuery(cl, search, inlineOptions, q);
  });
  if (options.Started)
    options.Started();
  base::Log("Bot started");
  std::stop_callback onStop(options.Stop, [&c] { c.Stop(); });
  c.Run();
  return 0;
}

}  // namespace app::bot
