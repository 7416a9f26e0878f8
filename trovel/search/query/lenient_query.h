// LenientQuery: free text as a person types it on a phone (half a last word, no accents, an
// elided article dropped, a plural flipped, a typo), searched over a field analysed twice: once
// as typed ("lenient_exact") and once folded and stemmed ("lenient_folded").
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "trovel/search/query/query.h"
#include "trovel/search/query/term_expansion.h"

namespace trovel::search::query {

// How much each form of a query word is trusted, and how far expansion may go. The bounds keep
// the cost of a query in proportion to its words, whatever the size of the dictionary.
struct LenientOptions {
  // Boost of a word met as typed (after case folding and apostrophe unification), folded or
  // stemmed, as the start of a longer term, and as a near spelling.
  double ExactWeight = 1.0;
  double FoldedWeight = 0.7;
  double PrefixWeight = 0.5;
  double TypoWeight = 0.3;
  // A last word shorter than this is not completed.
  size_t MinPrefixLetters = 2;
  ExpansionLimits Prefix{10, 64};
  ExpansionLimits Typo{8, 1024};
  // Query words whose near spellings are looked up, in query order.
  size_t MaxTypoWords = 8;
  // Whether words found in the dictionary (as typed or folded) are spelt nearby too. Off: a word
  // that exists is taken as meant, which keeps walks of the dictionary off the road of every
  // query whose words are all known, and keeps near words from diluting its hits.
  bool TypoKnownWords = false;
  // Expansion terms of all words together.
  size_t MaxExpansions = 128;
  // Words searched: the first ones of the query that count (stop words dropped). A message of
  // hundreds of words is not typed to find one quote, and each word costs two posting lists.
  size_t MaxWords = 64;
};

// Searching it:
//   - the text is analysed with both analyzers; their tokens line up one to one (they share the
//     tokenizer and the filters up to elision), giving each word its typed and folded terms;
//   - stop words (in any of the StopWords token maps, as typed or folded) are dropped unless
//     nothing else is left, so a query of stop words still finds the quotes holding them; of
//     the words left, the first Options.MaxWords are searched;
//   - each word matches its typed term in ExactField and its folded term in FoldedField;
//   - when the text ends inside its last word (no space or punctuation after it), that word,
//     if it has MinPrefixLetters or more, also matches the folded terms it begins (a stop word
//     too: "le" may be the start of "lecture"; completions that are stop words, as typed or
//     as folded (FoldedStopWords), are left out);
//   - a word of 4 to 7 letters (folded and stemmed) that the dictionary lacks (unless
//     TypoKnownWords) also matches terms one edit away, a word of 8 or more two edits away; a
//     4-letter word only reaches terms of 5 letters or more, so short words are not swapped for
//     each other; near spellings keep the first letter;
//   - a query made only of stop words is searched in FoldedField alone (its words are their own
//     folded forms, or nearly), since such words are in most quotes;
//   - hits are ranked by LenientSearcher: the number of words matched in any form first, then
//     TF-IDF with each form boosted by its weight.
// No word, or only punctuation: matches nothing.
class LenientQuery final : public Query {
 public:
  explicit LenientQuery(std::string text = "") : Text(std::move(text)) {}

  // Errors: "no analyzer named '%s' registered", "no token map named '%s' registered", an
  // index reader's error.
  Result<std::unique_ptr<search::Searcher>> Searcher(index::IndexReader& reader,
                                                     const mapping::IndexMapping& m,
                                                     SearcherOptions options) const override;
  // {"lenient", "exact_field", "folded_field", "exact_analyzer", "folded_analyzer",
  // "stop_words", "folded_stop_words"}; the options are not written.
  Result<nlohmann::ordered_json> ToJSON() const override;
  // "lenient(exact:field, folded:field, "text")".
  std::string Describe() const override;
  std::unique_ptr<Query> Clone() const override { return std::make_unique<LenientQuery>(*this); }

  std::string Text;
  std::string ExactField;
  std::string FoldedField;
  std::string ExactAnalyzer = "lenient_exact";
  std::string FoldedAnalyzer = "lenient_folded";
  std::vector<std::string> StopWords = {"stop_en", "stop_fr"};
  // A token map of the stop words as FoldedAnalyzer leaves them: a completion in it is a stop
  // word met in its folded form ("ther" for "there").
  std::string FoldedStopWords = "lenient_folded_stop";
  LenientOptions Options;
};

}  // namespace trovel::search::query
