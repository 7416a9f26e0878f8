// The routing rule of message dispatch (RouteMessage) on arbitrary message text and bot user
// names. The input's first line (when it ends within 33 bytes) is the bot's user name, the rest
// the text; any other input is a text for the bot "QuoteBot".
//
// Properties: the empty text goes nowhere; a text starting with 0x07 is always ignored; a routed
// command is ParseCommand's (same name and payload), its name begins with "/", and it names no
// bot or this bot (ASCII letter case ignored); a command addressed to another bot is ignored;
// any other text is routed as text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/telegram/bot_api.h"

namespace {

using app::telegram::RouteKind;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dispatch property violated: %s\n", what);
    std::abort();
  }
}

bool sameFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto low = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (low(static_cast<unsigned char>(a[i])) != low(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string bot = "QuoteBot";
  if (size_t nl = input.find('\n'); nl != std::string_view::npos && nl <= 32) {
    bot = std::string(input.substr(0, nl));
    input.remove_prefix(nl + 1);
  }
  std::unique_ptr<char[]> exact(new char[input.size()]);
  if (!input.empty())
    std::memcpy(exact.get(), input.data(), input.size());
  const std::string_view text(exact.get(), input.size());

  const app::telegram::MessageRoute r = app::telegram::RouteMessage(text, bot);
  const auto command = app::telegram::ParseCommand(text);
  if (text.empty()) {
    require(r.Kind == RouteKind::kNone, "the empty text goes nowhere");
    return 0;
  }
  if (text[0] == '\x07') {
    require(r.Kind == RouteKind::kIgnored, "a text starting with 0x07 is ignored");
    return 0;
  }
  if (!command) {
    require(r.Kind == RouteKind::kText, "a text without a command is routed as text");
    return 0;
  }
  const bool ours = command->BotName.empty() || sameFoldASCII(command->BotName, bot);
  if (!ours) {
    require(r.Kind == RouteKind::kIgnored, "a command for another bot is ignored");
    return 0;
  }
  require(r.Kind == RouteKind::kCommand, "a command for this bot is routed as a command");
  require(!r.Command.empty() && r.Command[0] == '/', "a command's name begins with /");
  require(r.Command == command->Name && r.Payload == command->Payload,
          "the routed command is ParseCommand's");
  require(text.starts_with(r.Command), "the command's name starts the text");
  return 0;
}
