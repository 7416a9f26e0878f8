// Text analysis on arbitrary bytes, the way a quote text or a user's query reaches it.
//
// The "unicode" tokenizer alone: every token lies inside the input (0 <= Start < End <= size),
// tokens come in order without overlapping, positions run 1, 2, 3, ..., the type is one of the
// tokenizer's three, and the term is exactly input[Start:End], aliasing the input.
//
// The "standard" analyzer: the same bounds and order, strictly increasing positions, non-empty
// terms, no term that is an English stop word, and the stream is exactly the tokenizer's stream
// lower-cased by "to_lower" with the stop words taken out (same offsets, positions, types and
// terms).
//
// The lenient analyzers ("lenient_exact", "lenient_folded"): the same bounds and order, positions
// 1, 2, 3, ... (they drop no token), non-empty terms, and the two streams line up token by token
// (same count, offsets and positions), which the lenient query relies on to pair a word's forms.
//
// Every run works on its own heap copy of exactly the input's size, so reading one byte past it
// is reported by the address sanitizer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/builtins/builtins.h"
#include "trovel/registry/cache.h"

namespace {

using trovel::analysis::Token;
using trovel::analysis::TokenStream;
using trovel::analysis::TokenType;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "analysis property violated: %s\n", what);
    std::abort();
  }
}

struct Components {
  std::unique_ptr<trovel::registry::Cache> cache;
  std::shared_ptr<const trovel::analysis::Analyzer> standard;
  std::shared_ptr<const trovel::analysis::Tokenizer> unicode;
  std::shared_ptr<const trovel::analysis::TokenFilter> toLower;
  std::shared_ptr<const trovel::analysis::TokenMap> stopWords;
  std::shared_ptr<const trovel::analysis::Analyzer> lenientExact;
  std::shared_ptr<const trovel::analysis::Analyzer> lenientFolded;
};

const Components& components() {
  static const Components kComponents = [] {
    trovel::builtins::RegisterBuiltins();
    Components c;
    c.cache = trovel::registry::NewCache();
    auto standard = c.cache->AnalyzerNamed("standard");
    auto unicode = c.cache->TokenizerNamed("unicode");
    auto toLower = c.cache->TokenFilterNamed("to_lower");
    auto stopWords = c.cache->TokenMapNamed("stop_en");
    auto lenientExact = c.cache->AnalyzerNamed("lenient_exact");
    auto lenientFolded = c.cache->AnalyzerNamed("lenient_folded");
    require(standard && unicode && toLower && stopWords && lenientExact && lenientFolded,
            "built-in components are registered");
    c.lenientExact = *lenientExact;
    c.lenientFolded = *lenientFolded;
    c.standard = *standard;
    c.unicode = *unicode;
    c.toLower = *toLower;
    c.stopWords = *stopWords;
    return c;
  }();
  return kComponents;
}

// A heap buffer of exactly the input's size (new char[0] is a valid zero-byte block).
struct Buffer {
  explicit Buffer(std::string_view in) : size(in.size()), bytes(new char[in.size()]) {
    if (size)
      std::memcpy(bytes.get(), in.data(), size);
  }
  std::span<char> span() { return std::span<char>(bytes.get(), size); }

  size_t size;
  std::unique_ptr<char[]> bytes;
};

// Offsets inside the input, in order without overlap, non-empty terms, increasing positions.
void checkStreamShape(const TokenStream& tokens, size_t inputSize, bool consecutivePositions) {
  int64_t lastEnd = 0;
  int64_t lastPosition = 0;
  for (const Token* t : tokens) {
    require(t->Start >= 0, "Start >= 0");
    require(t->Start < t->End, "Start < End");
    require(t->End <= static_cast<int64_t>(inputSize), "End <= input size");
    require(t->Start >= lastEnd, "tokens in order, not overlapping");
    require(!t->Term.empty(), "non-empty term");
    if (consecutivePositions)
      require(t->Position == lastPosition + 1, "tokenizer positions are 1, 2, 3, ...");
    else
      require(t->Position > lastPosition, "positions strictly increase");
    lastEnd = t->End;
    lastPosition = t->Position;
  }
}

void checkTokenizer(std::string_view input) {
  Buffer buf(input);
  TokenStream tokens = components().unicode->Tokenize(buf.span());
  checkStreamShape(tokens, input.size(), /*consecutivePositions=*/true);
  for (const Token* t : tokens) {
    const auto start = static_cast<size_t>(t->Start);
    const auto len = static_cast<size_t>(t->End - t->Start);
    require(t->Term.data() == buf.bytes.get() + start, "term aliases the input at Start");
    require(t->Term.size() == len, "term length is End - Start");
    require(input.substr(start, len) == t->TermView(), "term bytes are input[Start:End]");
    require(t->Type == TokenType::kAlphaNumeric || t->Type == TokenType::kIdeographic ||
                t->Type == TokenType::kNumeric,
            "tokenizer type is alphanumeric, ideographic or numeric");
  }
  // The tokenizer never writes to its input.
  require(buf.size == 0 || std::memcmp(buf.bytes.get(), input.data(), input.size()) == 0,
          "tokenizer leaves the input unchanged");
}

struct Seen {
  int64_t start, end, position;
  TokenType type;
  std::string term;
  bool operator==(const Seen&) const = default;
};

void checkStandard(std::string_view input) {
  const Components& c = components();
  Buffer buf(input);
  TokenStream analyzed = c.standard->Analyze(buf.span());
  checkStreamShape(analyzed, input.size(), /*consecutivePositions=*/false);
  std::vector<Seen> got;
  for (const Token* t : analyzed) {
    require(!c.stopWords->Contains(t->TermView()), "no stop word survives");
    got.push_back({t->Start, t->End, t->Position, t->Type, std::string(t->TermView())});
  }

  // The same chain by hand: tokenizer, to_lower, then drop what the stop map holds.
  Buffer again(input);
  TokenStream lowered = c.toLower->Filter(c.unicode->Tokenize(again.span()));
  std::vector<Seen> want;
  for (const Token* t : lowered) {
    if (!c.stopWords->Contains(t->TermView()))
      want.push_back({t->Start, t->End, t->Position, t->Type, std::string(t->TermView())});
  }
  require(got == want, "standard = unicode, to_lower, minus stop words");
}

void checkLenient(std::string_view input) {
  const Components& c = components();
  Buffer exactBuf(input);
  Buffer foldedBuf(input);
  TokenStream exact = c.lenientExact->Analyze(exactBuf.span());
  TokenStream folded = c.lenientFolded->Analyze(foldedBuf.span());
  checkStreamShape(exact, input.size(), /*consecutivePositions=*/true);
  checkStreamShape(folded, input.size(), /*consecutivePositions=*/true);
  require(exact.size() == folded.size(), "lenient streams have as many tokens");
  for (size_t i = 0; i < exact.size(); ++i) {
    require(exact[i].Start == folded[i].Start && exact[i].End == folded[i].End &&
                exact[i].Position == folded[i].Position,
            "lenient streams line up");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkTokenizer(input);
  checkStandard(input);
  checkLenient(input);
  return 0;
}
