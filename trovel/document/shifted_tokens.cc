/*
 * Builds the tokens of a number field: the coded value as given, then coarser codings of the
 * number it decodes to. Terms are first recorded as offsets into one buffer and become token spans
 * once it is complete.
 */
#include "trovel/document/shifted_tokens.h"

#include "trovel/document/prefix_coded.h"

namespace trovel::document::detail {

namespace {
constexpr uint32_t kPrecisionStep = 4;
}  // namespace

FieldAnalysis AnalyzeShifted(std::string_view value, analysis::TokenType type,
                             std::span<const uint64_t> arrayPositions, bool termVectors) {
  // All terms go into one buffer sized up front, so the token spans never move.
  std::string buf;
  // The fifteen coarser codings need 90 bytes together, from 10 at shift 4 down to 2 at shift 60,
  // so 160 leaves room.
  buf.reserve(value.size() + 160);
  buf.append(value);
  std::vector<std::pair<size_t, size_t>> spans{{0, value.size()}};
  if (auto number = PrefixCodedInt64(value); number.ok()) {
    for (uint32_t shift = kPrecisionStep; shift < 64; shift += kPrecisionStep) {
      size_t start = buf.size();
      AppendPrefixCodedInt64(*number, shift, buf);
      spans.emplace_back(start, buf.size() - start);
    }
  }
  analysis::TokenStream tokens;
  tokens.AddBlock(spans.size());
  tokens.Reserve(spans.size());
  for (auto [start, len] : spans) {
    analysis::Token t;
    t.Start = 0;
    // Offsets count within the term itself, not within buf.
    t.End = static_cast<int64_t>(len);
    t.Term = std::span<char>(buf.data() + start, len);
    t.Position = 1;
    t.Type = type;
    tokens.Append(t);
  }
  auto length = static_cast<int64_t>(tokens.size());
  return FieldAnalysis{length, analysis::TokenFrequency(tokens, arrayPositions, termVectors)};
}

}  // namespace trovel::document::detail
