// quotes-search: searches a quote file the way the bot does, from the command line.
//
//   quotes-search [--file PATH] [--size N] [--json] [--explain] [--] [WORDS...]
//
// The quote file (default quotes.json) is loaded and indexed exactly as the bot does it. With
// words, they are joined by single spaces and searched once; without, every line of standard
// input is one query (only the line feed is removed; an empty line is an empty query). Each
// query prints one line per hit, "RANK<TAB>SCORE<TAB>PAGE<TAB>QUOTE", or "Quote not found";
// with --json, exactly one line: the engine's search result. The log goes to standard error.
// Exit status: 0, 1 when the quote file cannot be loaded or indexed, 2 on bad usage.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/log.h"
#include "app/base/settings.h"
#include "app/index/quote_index.h"
#include "app/quote/quote.h"

namespace {

constexpr std::string_view kUsage =
    R"(Usage: quotes-search [--file PATH] [--size N] [--json] [--explain] [--] [WORDS...]

Searches the quotes of a quote file as the bot does. With WORDS, searches them joined by single
spaces; without, reads one query per line from standard input until its end.

  --file PATH   the quote file (default quotes.json)
  --size N      number of hits per query (default 10)
  --json        print each query's search result as one line of JSON
  --explain     add each hit's score explanation

QUOTES_SEARCH_MODE (exact or lenient, default exact) chooses the search, as for the bot.
)";

struct Options {
  std::string file = std::string(app::quote::kQuoteFile);
  int size = app::index::kDefaultSearchSize;
  bool json = false;
  bool explain = false;
  std::vector<std::string> words;
};

int usageError(std::string_view message) {
  std::fprintf(stderr, "quotes-search: %.*s\n%.*s", static_cast<int>(message.size()),
               message.data(), static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

bool parseSize(std::string_view text, int& size) {
  if (text.empty() || text.size() > 9)
    return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    n = n * 10 + (c - '0');
  }
  size = n;
  return true;
}

// Prints the result of one query.
void printResult(const Options& opt, const app::index::QuoteIndex& qi, std::string_view query) {
  trovel::SearchRequest request = app::index::NewQuoteSearchRequest(query, opt.size, qi.Mode());
  request.Explain = opt.explain;
  auto result = qi.SearchRequest(request);
  std::string out;
  if (!result) {
    trovel::Status err = trovel::Status::Wrap(result.status(), "Request error ");
    if (opt.json) {
      nlohmann::ordered_json j = {{"error", err.message()}};
      out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    } else {
      out = err.message() + "\n";
    }
  } else if (opt.json) {
    auto line = result->ToJSONString();
    out =
        (line ? *line : nlohmann::ordered_json({{"error", line.status().message()}}).dump()) + "\n";
  } else if (result->Hits.empty()) {
    out = "Quote not found\n";
  } else {
    int rank = 0;
    for (const trovel::search::DocumentMatch& hit : result->Hits) {
      const app::quote::Quote* q = qi.QuoteForPage(hit.ID);
      out += fmt::format("{}\t{:.6f}\t{}\t{}\n", ++rank, hit.Score, hit.ID,
                         q != nullptr ? q->Quote : std::string());
      if (opt.explain && hit.Expl != nullptr) {
        std::string tree = hit.Expl->String();
        size_t pos = 0;
        while (pos < tree.size()) {
          size_t end = tree.find('\n', pos);
          if (end == std::string::npos)
            end = tree.size();
          out += "\t";
          out.append(tree, pos, end - pos);
          out += "\n";
          pos = end + 1;
        }
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsDone = true;
      } else if (arg == "--help" || arg == "-h") {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
      } else if (arg == "--json") {
        opt.json = true;
      } else if (arg == "--explain") {
        opt.explain = true;
      } else if (arg == "--file" || arg == "--size") {
        if (i + 1 >= argc)
          return usageError(fmt::format("{} needs a value", arg));
        std::string_view value = argv[++i];
        if (arg == "--file")
          opt.file = std::string(value);
        else if (!parseSize(value, opt.size))
          return usageError(fmt::format("--size wants a number, not '{}'", value));
      } else {
        return usageError(fmt::format("unknown option {}", arg));
      }
      continue;
    }
    opt.words.emplace_back(arg);
  }

  auto mode = app::base::LoadSearchMode();
  if (!mode)
    return usageError(mode.status().message());
  auto quotes = app::quote::LoadQuoteFile(opt.file);
  if (!quotes) {
    app::base::Log(app::quote::LoadFailureMessage(quotes.status()));
    return 1;
  }
  auto qi = app::index::indexQuotes(std::move(*quotes), *mode);
  if (!qi) {
    app::base::Logf("Could not index quotes: {}\n", qi.status().message());
    return 1;
  }

  if (!opt.words.empty()) {
    std::string query;
    for (size_t i = 0; i < opt.words.size(); ++i) {
      if (i > 0)
        query += ' ';
      query += opt.words[i];
    }
    printResult(opt, *qi, query);
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) printResult(opt, *qi, line);
  return 0;
}
