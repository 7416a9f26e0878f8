// Term expansion for lenient search: the dictionary terms a half-typed word may be the start of,
// and those a mistyped word may have meant. Both read the field's ordered dictionary through the
// reader interface and are bounded, so no query word costs a scan of the dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/base/status.h"
#include "trovel/index/index_reader.h"

namespace trovel::search::query {

// A dictionary term found for a query word.
struct ExpandedTerm {
  std::string Term;
  // Documents holding the term.
  uint64_t Count = 0;
  // Edits from the query word (0 for a prefix expansion).
  int Distance = 0;
  // Where the reader's dictionary has it (index::FieldDict::Handle), for a searcher of it.
  uint64_t Handle = 0;

  bool operator==(const ExpandedTerm&) const = default;
};

struct ExpansionLimits {
  // Terms kept: the best by distance, then by document count, then in byte order.
  size_t MaxTerms = 32;
  // Dictionary entries read (Next or Seek) before the walk stops.
  size_t MaxVisits = 4096;
};

// Up to limits.MaxTerms terms of `field` that begin with `prefix`, other than `prefix` itself,
// the most frequent first (ties in byte order), chosen among the first limits.MaxVisits terms
// with the prefix. Terms for which `skip` (when set) is true are left out.
Result<std::vector<ExpandedTerm>> ExpandPrefix(
    index::IndexReader& reader, std::string_view field, std::string_view prefix,
    const ExpansionLimits& limits, const std::function<bool(std::string_view)>& skip = {});

// The optimal string alignment distance between two code point sequences: insertions,
// deletions, substitutions and transpositions of neighbours, each one edit, no substring edited
// twice. Exposed for tests, which check the walk against it.
int EditDistance(std::u32string_view a, std::u32string_view b);

// The code points of UTF-8 text; an ill-formed byte is U+FFFD.
std::u32string CodePoints(std::string_view utf8);

// Up to limits.MaxTerms terms of `field` within `maxEdits` edits of `word` (but not `word`
// itself), beginning with the same code point and at least `minLetters` code points long:
// nearest first, then most frequent, then in byte order. A reader that keeps a spelling table of
// the field (IndexReader::VisitSpellings) hands over the few terms that may be in reach, each then
// measured with the edit-distance automaton of `word`. Otherwise the dictionary is walked in order
// with that automaton: as soon as a beginning of terms can no longer end within reach, the walk
// seeks past every term with that beginning, so the entries read grow with the word and the
// reach, not with the dictionary; it stops after limits.MaxVisits entries. Words longer than 64
// code points find nothing.
Result<std::vector<ExpandedTerm>> ExpandTypos(index::IndexReader& reader, std::string_view field,
                                              std::string_view word, int maxEdits,
                                              size_t minLetters, const ExpansionLimits& limits);

}  // namespace trovel::search::query
