// The command pattern of message dispatch, ^(/\w+)(@(\w+))?(\s|$)(.+)?, on arbitrary message
// text (any bytes: Telegram delivers UTF-8, but nothing here may rely on it).
//
// ParseCommand is compared with a hand-written matcher of the same pattern, byte by byte: \w is
// [0-9A-Za-z_], \s is [\t\n\f\r ], "." is any byte but a line feed, "$" the end of the text. It
// must find a command exactly when the matcher does, with the same name, bot name and payload.
// A text starting with 0x07 (which dispatch ignores before matching) never yields a command.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/telegram/bot_api.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "command property violated: %s\n", what);
    std::abort();
  }
}

bool word(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

size_t wordRun(std::string_view s, size_t from) {
  size_t n = 0;
  while (from + n < s.size() && word(s[from + n])) ++n;
  return n;
}

std::optional<app::telegram::Command> model(std::string_view s) {
  if (s.empty() || s[0] != '/')
    return std::nullopt;
  const size_t n = wordRun(s, 1);
  if (n == 0)
    return std::nullopt;
  app::telegram::Command c;
  c.Name = std::string(s.substr(0, 1 + n));
  size_t p = 1 + n;
  if (p < s.size() && s[p] == '@') {
    // The bot group is taken only when a blank or the end follows it; skipping it leaves "@"
    // where a blank or the end is needed, so the text does not match at all.
    const size_t m = wordRun(s, p + 1);
    const size_t after = p + 1 + m;
    if (m == 0 || (after < s.size() && !space(s[after])))
      return std::nullopt;
    c.BotName = std::string(s.substr(p + 1, m));
    p = after;
  }
  if (p == s.size())
    return c;
  if (!space(s[p]))
    return std::nullopt;
  const std::string_view rest = s.substr(p + 1);
  c.Payload = std::string(rest.substr(0, rest.find('\n')));
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> exact(new char[size]);
  if (size)
    std::memcpy(exact.get(), data, size);
  std::string_view text(exact.get(), size);

  auto got = app::telegram::ParseCommand(text);
  auto want = model(text);
  require(got.has_value() == want.has_value(),
          "a command is found exactly when the pattern matches");
  if (got) {
    require(got->Name == want->Name, "command name");
    require(got->BotName == want->BotName, "bot name");
    require(got->Payload == want->Payload, "payload");
    require(text.starts_with(got->Name), "the name starts the text");
  }
  if (!text.empty() && text[0] == '\x07')
    require(!got, "a text starting with 0x07 yields no command");
  return 0;
}
