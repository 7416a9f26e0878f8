/*
 * Turns loosely typed text into one searcher over many term searchers. The text is analysed in two
 * forms whose tokens are paired by position, the pairs are cut down to the words worth searching,
 * and each word adds its own terms, then completions, then near spellings. Built collects the
 * resulting children together with the word each one serves, and closes them if a later step
 * fails. Completions and near spellings draw on one shared expansion budget, so the order of these
 * steps decides which terms get in.
 */
#include "trovel/search/query/lenient_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "trovel/search/searcher/lenient_searcher.h"
#include "trovel/search/searcher/match_none_searcher.h"
#include "trovel/search/searcher/term_searcher.h"

namespace trovel::search::query {

namespace {

using SearcherList = std::vector<std::unique_ptr<search::Searcher>>;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "été" is five bytes but
// three letters.
size_t letters(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Whether `folded` is `exact` with more token filters after its own: a text `exact` analysed
// then needs only those to be analysed by `folded`.
bool extends(const analysis::Analyzer& folded, const analysis::Analyzer& exact) {
  // The size check must come before std::equal, which reads as many filters from `folded` as
  // `exact` has.
  return folded.CharFilters.empty() && exact.CharFilters.empty() &&
         folded.Tokenizer == exact.Tokenizer &&
         folded.TokenFilters.size() >= exact.TokenFilters.size() &&
         std::equal(exact.TokenFilters.begin(), exact.TokenFilters.end(),
                    folded.TokenFilters.begin());
}

// The tokens of `from`, their terms copied into `bytes` (which must outlive the result).
analysis::TokenStream copyOf(const analysis::TokenStream& from, std::string& bytes) {
  size_t size = 0;
  for (const analysis::Token* t : from) size += t->Term.size();
  // Sized in full before any span is taken: growing it later could move the buffer and leave
  // earlier terms dangling.
  bytes.resize(size);
  analysis::TokenStream out;
  out.Reserve(from.size());
  if (!from.empty())
    out.AddBlock(from.size());
  size_t at = 0;
  for (const analysis::Token* t : from) {
    // Offsets and other token data carry over; only the term is redirected, so in-place filters on
    // the copy leave the original's letters alone.
    analysis::Token copy = *t;
    std::memcpy(bytes.data() + at, t->Term.data(), t->Term.size());
    copy.Term = std::span<char>(bytes.data() + at, t->Term.size());
    at += t->Term.size();
    out.Append(copy);
  }
  return out;
}

// A word can be both stop and prefix: its own terms are then skipped and only its completions are
// searched.
struct Word {
  std::string exact;
  std::string folded;
  bool stop = false;
  bool prefix = false;
  // Whether the word's own terms are in the dictionary (found while building its children).
  bool known = false;
};

// The children built so far, closed if the search cannot be built after all.
struct Built {
  // Parallel lists: children[i] serves the word at index wordOf[i], so both must grow together.
  SearcherList children;
  std::vector<int> wordOf;

  // Also runs on the early returns inside the TROVEL macros. A destructor cannot return a status,
  // so that of Close is dropped.
  ~Built() {
    for (auto& c : children) {
      if (c != nullptr)
        (void)c->Close();
    }
  }

  // Adds a term searcher for word `w`, unless the term is in no document. Returns whether it
  // was added.
  Result<bool> add(index::IndexReader& reader, std::string_view term, std::string_view field,
                   double boost, int w, const SearcherOptions& options, uint64_t handle = 0) {
    TROVEL_ASSIGN_OR_RETURN(
        std::unique_ptr<search::Searcher> s,
        searcher::NewTermSearcherAt(reader, term, handle, field, boost, options));
    // The searcher is not in `children` yet, so the destructor would not close it; it has to be
    // closed here.
    if (s->Count() == 0) {
      TROVEL_RETURN_IF_ERROR(s->Close());
      return false;
    }
    children.push_back(std::move(s));
    wordOf.push_back(w);
    return true;
  }
};

}  // namespace

Result<std::unique_ptr<search::Searcher>> LenientQuery::Searcher(index::IndexReader& reader,
                                                                 const mapping::IndexMapping& m,
                                                                 SearcherOptions options) const {
  // All names are looked up before the text is analysed, so an unknown one is an error even for an
  // empty text.
  std::shared_ptr<const analysis::Analyzer> exactAnalyzer = m.AnalyzerNamed(ExactAnalyzer);
  if (exactAnalyzer == nullptr)
    return Status::Errorf("no analyzer named '{}' registered", ExactAnalyzer);
  std::shared_ptr<const analysis::Analyzer> foldedAnalyzer = m.AnalyzerNamed(FoldedAnalyzer);
  if (foldedAnalyzer == nullptr)
    return Status::Errorf("no analyzer named '{}' registered", FoldedAnalyzer);
  std::vector<std::shared_ptr<const analysis::TokenMap>> stopMaps;
  for (const std::string& name : StopWords) {
    std::shared_ptr<const analysis::TokenMap> tokens = m.TokenMapNamed(name);
    if (tokens == nullptr)
      return Status::Errorf("no token map named '{}' registered", name);
    stopMaps.push_back(std::move(tokens));
  }
  const auto isStop = [&stopMaps](std::string_view term) {
    return std::any_of(stopMaps.begin(), stopMaps.end(),
                       [term](const auto& map) { return map->Contains(term); });
  };
  std::shared_ptr<const analysis::TokenMap> foldedStops = m.TokenMapNamed(FoldedStopWords);
  if (foldedStops == nullptr)
    return Status::Errorf("no token map named '{}' registered", FoldedStopWords);
  // A completion is a term of the folded field: a stop word in it may be folded or stemmed.
  const auto isStopCompletion = [&](std::string_view term) {
    return foldedStops->Contains(term) || isStop(term);
  };

  // The analyzers work in place: each gets its own copy of the text. When the folded analysis
  // begins as the typed one does (the lenient pair), it goes on from the typed tokens' copies,
  // and the text is broken into words once.
  std::string exactText = Text;
  std::string foldedText;
  // Terms may point into exactText and foldedText, so neither string may change until the words
  // below have copied them.
  analysis::TokenStream exact = exactAnalyzer->Analyze(std::span<char>(exactText));
  analysis::TokenStream folded;
  if (extends(*foldedAnalyzer, *exactAnalyzer)) {
    folded = copyOf(exact, foldedText);
    // Starts after the shared filters: with two in the exact analyzer and four in the folded one,
    // only indexes 2 and 3 run.
    for (size_t i = exactAnalyzer->TokenFilters.size(); i < foldedAnalyzer->TokenFilters.size();
         ++i)
      folded = foldedAnalyzer->TokenFilters[i]->Filter(std::move(folded));
  } else {
    foldedText = Text;
    folded = foldedAnalyzer->Analyze(std::span<char>(foldedText));
  }
  // Token i of one stream is taken as the same word as token i of the other, so filters must not
  // drop or add tokens in one stream alone; surplus tokens at the end are ignored.
  const size_t n = std::min(exact.size(), folded.size());
  if (n == 0)
    return searcher::NewMatchNoneSearcher(reader);

  std::vector<Word> words;
  words.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Word w{std::string(exact[i].TermView()), std::string(folded[i].TermView())};
    w.stop = isStop(w.exact) || isStop(w.folded);
    // End is compared with the byte length of the text: in "fromage rap" both are 11, so "rap" is
    // completed; a trailing space makes the length 12 and it is not.
    w.prefix = i + 1 == n && exact[i].End == static_cast<int64_t>(Text.size()) &&
               letters(w.folded) >= Options.MinPrefixLetters;
    // A word typed twice counts once, unless the second one is also being completed.
    const bool repeated = std::any_of(words.begin(), words.end(), [&w](const Word& o) {
      // In "rap rap" the second word is being completed and the first is not, so both stay. Only
      // typed forms are compared, so two words with the same folded form both stay too.
      return o.exact == w.exact && (o.prefix || !w.prefix);
    });
    if (!repeated)
      words.push_back(std::move(w));
  }
  const bool onlyStopWords =
      std::all_of(words.begin(), words.end(), [](const Word& w) { return w.stop; });
  if (onlyStopWords) {
    // Clearing the flag makes the loops below treat these words as ordinary ones.
    for (Word& w : words) w.stop = false;
  } else {
    // A stop word still being typed stays for its completions and counts as a word: "fromage le"
    // gives two.
    std::erase_if(words, [](const Word& w) { return w.stop && !w.prefix; });
  }
  // Cut after the stop words are dropped, so they take no places: "le fromage rap" with a limit of
  // 1 keeps "fromage". The cut can also remove the last word, and its completions with it.
  if (words.size() > Options.MaxWords)
    words.resize(Options.MaxWords);

  const std::string& exactField = ExactField.empty() ? m.DefaultSearchField() : ExactField;
  const std::string& foldedField = FoldedField.empty() ? m.DefaultSearchField() : FoldedField;
  SearcherOptions childOptions;
  // Only Score is passed down to the children; the full options go to the searcher that joins
  // them.
  childOptions.Score = options.Score;
  Built built;
  size_t expansions = 0;
  for (size_t g = 0; g < words.size(); ++g) {
    Word& w = words[g];
    const int wi = static_cast<int>(g);
    if (!w.stop) {
      bool e = false;
      if (!onlyStopWords) {
        TROVEL_ASSIGN_OR_RETURN(
            e, built.add(reader, w.exact, exactField, Options.ExactWeight, wi, childOptions));
      }
      TROVEL_ASSIGN_OR_RETURN(
          bool f, built.add(reader, w.folded, foldedField, Options.FoldedWeight, wi, childOptions));
      // Known means that at least one form is in some document. A skipped stop word stays unknown,
      // but its stop flag keeps it out of the near spellings.
      w.known = e || f;
    }
    if (w.prefix) {
      ExpansionLimits limits = Options.Prefix;
      // Only the last word can have prefix set, so nothing has been spent yet and the whole budget
      // is open to it.
      limits.MaxTerms = std::min(limits.MaxTerms, Options.MaxExpansions - expansions);
      TROVEL_ASSIGN_OR_RETURN(
          std::vector<ExpandedTerm> terms,
          ExpandPrefix(reader, foldedField, w.folded, limits, isStopCompletion));
      for (const ExpandedTerm& t : terms) {
        TROVEL_ASSIGN_OR_RETURN(bool added,
                                built.add(reader, t.Term, foldedField, Options.PrefixWeight, wi,
                                          childOptions, t.Handle));
        // Adds 1 only for a term that got a searcher; terms in no document cost nothing.
        expansions += added;
      }
    }
  }

  // Near spellings: unknown words first, since they need them most.
  std::vector<size_t> typoWords;
  for (int pass = 0; pass < (Options.TypoKnownWords ? 2 : 1); ++pass) {
    for (size_t g = 0; g < words.size(); ++g) {
      const Word& w = words[g];
      // Pass 0 takes the unknown words and pass 1 the known ones, so the cap below drops known
      // words first.
      if (!w.stop && letters(w.folded) >= 4 && w.known == (pass == 1))
        typoWords.push_back(g);
    }
  }
  if (typoWords.size() > Options.MaxTypoWords)
    typoWords.resize(Options.MaxTypoWords);
  for (size_t g : typoWords) {
    // Besides saving a dictionary walk, this keeps the unsigned subtraction below from wrapping.
    // With a budget of 2, "parapluie rap" spends both on completions of "rap", and "parapluie"
    // gets no near spellings.
    if (expansions >= Options.MaxExpansions)
      break;
    const std::string& word = words[g].folded;
    const size_t len = letters(word);
    ExpansionLimits limits = Options.Typo;
    limits.MaxTerms = std::min(limits.MaxTerms, Options.MaxExpansions - expansions);
    TROVEL_ASSIGN_OR_RETURN(
        std::vector<ExpandedTerm> terms,
        ExpandTypos(reader, foldedField, word, len >= 8 ? 2 : 1, len == 4 ? 5 : 0, limits));
    for (const ExpandedTerm& t : terms) {
      TROVEL_ASSIGN_OR_RETURN(bool added, built.add(reader, t.Term, foldedField, Options.TypoWeight,
                                                    static_cast<int>(g), childOptions, t.Handle));
      expansions += added;
    }
  }

  if (built.children.empty())
    return searcher::NewMatchNoneSearcher(reader);
  // The total counts words that found no term as well, so it can exceed the number of distinct
  // values in wordOf.
  return searcher::NewLenientSearcher(std::move(built.children), std::move(built.wordOf),
                                      static_cast<int>(words.size()), std::move(options));
}

Result<nlohmann::ordered_json> LenientQuery::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["lenient"] = Text;
  j["exact_field"] = ExactField;
  j["folded_field"] = FoldedField;
  j["exact_analyzer"] = ExactAnalyzer;
  j["folded_analyzer"] = FoldedAnalyzer;
  j["stop_words"] = StopWords;
  j["folded_stop_words"] = FoldedStopWords;
  return j;
}

std::string LenientQuery::Describe() const {
  // Dumping the text as JSON quotes and escapes it; the replace handler stops invalid UTF-8 from
  // throwing, as the default handler would.
  return fmt::format(
      "lenient(exact:{}, folded:{}, {})", ExactField, FoldedField,
      nlohmann::json(Text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace trovel::search::query
