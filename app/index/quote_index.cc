#include "app/index/quote_index.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "app/base/log.h"
#include "trovel/base/utf8.h"
#include "trovel/config.h"
#include "trovel/index.h"
#include "trovel/mapping/index_mapping.h"
#include "trovel/search/query/lenient_query.h"
#include "trovel/search/query/queries.h"
#include "trovel/search/sort.h"

namespace app::index {

namespace {

// Texts longer than this give the memory of their search back.
constexpr size_t kReleaseAfterBytes = 1024;

}  // namespace

const trovel::Status& ErrQuoteNotFound() {
  static const trovel::Status kErr = trovel::Status::Error("Quote not found");
  return kErr;
}

std::string_view CutQueryText(std::string_view text) {
  if (text.size() <= kMaxQueryCodePoints)
    return text;
  size_t at = 0;
  for (size_t n = 0; n < kMaxQueryCodePoints && at < text.size(); ++n)
    at += trovel::utf8::Decode(text.substr(at)).Width;
  return text.substr(0, at);
}

trovel::SearchRequest NewQuoteSearchRequest(std::string_view text, int size, base::SearchMode mode,
                                            int from) {
  trovel::SearchRequest req;
  if (mode == base::SearchMode::kLenient) {
    auto q = std::make_shared<trovel::search::query::LenientQuery>(std::string(CutQueryText(text)));
    q->ExactField = kExactField;
    q->FoldedField = kFoldedField;
    req.Query = std::move(q);
  } else {
    auto q = std::make_shared<trovel::search::query::MatchQuery>();
    q->Match = std::string(CutQueryText(text));
    q->Operator = trovel::search::query::MatchQueryOperator::kOr;
    req.Query = std::move(q);
  }
  req.Size = size;
  req.From = from;
  req.Explain = false;
  // A request's sort order is already by score, descending.
  return req;
}

namespace {

// Both lenient fields: indexed only, not in "_all".
trovel::mapping::FieldMapping lenientField(const char* name, const char* analyzer) {
  trovel::mapping::FieldMapping fm;
  fm.Name = name;
  fm.Type = "text";
  fm.Analyzer = analyzer;
  fm.Index = true;
  return fm;
}

}  // namespace

trovel::Result<QuoteIndex> indexQuotes(std::vector<quote::Quote> quotes, base::SearchMode mode) {
  // The page map numbers the quotes in 32 bits.
  if (quotes.size() >= std::numeric_limits<uint32_t>::max())
    return trovel::Status::Error("Could not creat index: more quotes than it numbers");
  QuoteIndex qi;
  qi.mode_ = mode;
  auto mapping = trovel::mapping::NewIndexMapping();
  if (mode == base::SearchMode::kLenient) {
    // The quotation is the document itself, a bare string: its property path is empty.
    mapping->DefaultMapping.AddFieldMappingsAt("", {lenientField(kExactField, "lenient_exact"),
                                                    lenientField(kFoldedField, "lenient_folded")});
    mapping->DefaultMapping.AddSubDocumentMapping("_all",
                                                  trovel::mapping::NewDocumentDisabledMapping());
    mapping->DefaultField = kFoldedField;
  } else {
    mapping->DefaultAnalyzer = mapping->FieldAnalyzer("french");
  }
  // A lenient search wants only its best hits: its index keeps each posting group's greatest
  // impact, so that the groups that cannot hold one are passed over.
  trovel::ConfigMap config = trovel::ConfigMap::object();
  if (mode == base::SearchMode::kLenient)
    config["group_maxima"] = true;
  const trovel::configuration& engine = trovel::Config();
  auto created = trovel::newIndexUsing("", std::move(mapping), engine.DefaultIndexType,
                                       engine.DefaultMemKVStore, config);
  if (!created)
    return trovel::Status::Wrap(created.status(), "Could not creat index: ");
  qi.index_ = std::move(*created);

  // Mapped and analysed side by side by the engine's workers, written in list order, so a later
  // quote of a page replaces the earlier one.
  std::vector<trovel::Status> outcomes =
      qi.index_->IndexDocuments(quotes.size(), [&quotes](size_t k) {
        return std::pair<std::string_view, trovel::mapping::Value>(quotes[k].Page, quotes[k].Quote);
      });

  // Logged in list order whatever thread indexed the quote.
  for (size_t i = 0; i < quotes.size(); ++i) {
    if (!outcomes[i].ok())
      base::Logf("Error indexing {}\n", quotes[i].Quote);
  }
  qi.Videos = std::move(quotes);
  qi.pageSlots_.assign(std::bit_ceil(std::max<size_t>(16, 2 * qi.Videos.size())), 0);
  const size_t mask = qi.pageSlots_.size() - 1;
  for (size_t i = 0; i < qi.Videos.size(); ++i) {
    const std::string_view page = qi.Videos[i].Page;
    for (size_t at = std::hash<std::string_view>()(page) & mask;; at = (at + 1) & mask) {
      uint32_t& slot = qi.pageSlots_[at];
      if (slot == 0 || qi.Videos[slot - 1].Page == page) {
        slot = static_cast<uint32_t>(i + 1);
        break;
      }
    }
  }
  return qi;
}

trovel::Result<trovel::SearchResult> QuoteIndex::SearchRequest(
    const trovel::SearchRequest& request) const {
  return index_->Search(request);
}

const quote::Quote* QuoteIndex::QuoteForPage(std::string_view page) const {
  if (pageSlots_.empty())
    return nullptr;
  const size_t mask = pageSlots_.size() - 1;
  for (size_t at = std::hash<std::string_view>()(page) & mask;; at = (at + 1) & mask) {
    const uint32_t slot = pageSlots_[at];
    if (slot == 0)
      return nullptr;
    if (Videos[slot - 1].Page == page)
      return &Videos[slot - 1];
  }
}

trovel::Result<QuotePage> QuoteIndex::SearchPage(std::string_view text, int from) const {
  auto result = index_->Search(NewQuoteSearchRequest(text, kDefaultSearchSize, mode_, from));
  // The search of a long text (hundreds of words, a stream of hit blocks for each) freed
  // megabytes into this thread's malloc arena, which would keep them for the thread's life:
  // hand the free pages back. It costs about a millisecond beside an index of 200,000 quotes,
  // a small part of such a search.
  if (text.size() > kReleaseAfterBytes)
    malloc_trim(0);
  if (!result)
    return trovel::Status::Wrap(result.status(), "Request error ");
  QuotePage page;
  page.Total = result->Total;
  page.Quotes.reserve(result->Hits.size());
  for (const trovel::search::DocumentMatch& hit : result->Hits) {
    if (const quote::Quote* q = QuoteForPage(hit.ID))
      page.Quotes.push_back(*q);
  }
  return page;
}

trovel::Result<std::vector<quote::Quote>> QuoteIndex::Search(std::string_view text) const {
  auto page = SearchPage(text, 0);
  if (!page)
    return page.status();
  if (page->Quotes.empty())
    return ErrQuoteNotFound();
  return std::move(page->Quotes);
}

}  // namespace app::index
