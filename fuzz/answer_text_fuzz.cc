// The cut of answer texts to the Bot API's lengths, on arbitrary bytes (a quote comes from the
// quotes website through the quote file; nothing here may rely on it being well-formed UTF-8).
// The first two bytes give the limit in UTF-16 units (at least 1), the rest is the text.
//
// Properties of CutToUTF16Units: a text within the limit comes back as it is; any other comes
// back as a prefix of it, ending between code points, plus "…", within the limit, and as long as
// it can be (the next code point would not have fitted). The inline answer built from such a
// quote keeps its message text (once its HTML is read) and its title within their limits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/bot/bot.h"
#include "trovel/base/utf8.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "answer_text property violated: %s\n", what);
    std::abort();
  }
}

constexpr std::string_view kEllipsis = "\u2026";

std::string unescapeHTML(std::string text) {
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    std::string out;
    const std::string_view f(from);
    for (size_t at = 0;;) {
      const size_t next = text.find(f, at);
      out.append(text, at, next == std::string::npos ? std::string::npos : next - at);
      if (next == std::string::npos)
        break;
      out += to;
      at = next + f.size();
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  std::unique_ptr<char[]> exact(new char[size]);
  std::memcpy(exact.get(), data, size);
  const size_t maxUnits = std::max<size_t>(1, (size_t{data[0]} << 8 | data[1]) % 512);
  const std::string_view text(exact.get() + 2, size - 2);

  const std::string cut = app::bot::CutToUTF16Units(text, maxUnits);
  const size_t units = app::bot::UTF16Units(text);
  if (units <= maxUnits) {
    require(cut == text, "a text within the limit is kept whole");
  } else {
    require(cut.size() >= kEllipsis.size() &&
                std::string_view(cut).substr(cut.size() - kEllipsis.size()) == kEllipsis,
            "a cut text ends in an ellipsis");
    const std::string_view kept = std::string_view(cut).substr(0, cut.size() - kEllipsis.size());
    require(text.substr(0, kept.size()) == kept, "a cut text starts with a prefix of the text");
    require(app::bot::UTF16Units(cut) <= maxUnits, "a cut text is within the limit");
    const std::string_view rest = text.substr(kept.size());
    require(app::bot::UTF16Units(kept) + app::bot::UTF16Units(rest) == units,
            "the cut falls between code points");
    const auto next = trovel::utf8::Decode(rest);
    require(app::bot::UTF16Units(kept) + (next.CodePoint >= 0x10000 ? 2 : 1) + 1 > maxUnits,
            "the cut keeps as much as fits");
  }

  const std::vector<app::quote::Quote> quotes = {{std::string(text), std::string(text), "t"}};
  const app::telegram::InlineAnswer answer = app::bot::BuildInlineAnswer(quotes, "https://h");
  require(answer.Results.size() == 1, "one result per quote");
  const auto& r = answer.Results[0];
  require(app::bot::UTF16Units(unescapeHTML(r.Content.MessageText)) <= app::bot::kMaxMessageUnits,
          "the message text is within the limit once read");
  require(app::bot::UTF16Units(r.Title) <= app::bot::kMaxTitleUnits,
          "the title is within its limit");
  require(r.Content.MessageText.find("\n\nhttps://h/") != std::string::npos,
          "the message text keeps its blank line and link");
  return 0;
}
