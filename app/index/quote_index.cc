#include "app/index/quote_index.h"

#include <utility>

#include "app/base/log.h"
#include "trovel/mapping/index_mapping.h"
#include "trovel/search/query/queries.h"
#include "trovel/search/sort.h"

namespace app::index {

const trovel::Status& ErrQuoteNotFound() {
  static const trovel::Status kErr = trovel::Status::Error("Quote not found");
  return kErr;
}

trovel::SearchRequest NewQuoteSearchRequest(std::string_view text, int size) {
  auto q = std::make_shared<trovel::search::query::MatchQuery>();
  q->Match = std::string(text);
  q->Operator = trovel::search::query::MatchQueryOperator::kOr;
  trovel::SearchRequest req;
  req.Query = std::move(q);
  req.Size = size;
  req.From = 0;
  req.Explain = false;
  req.Sort = trovel::search::SortOrder::ScoreDescending();
  return req;
}

trovel::Result<QuoteIndex> indexQuotes(std::vector<quote::Quote> quotes) {
  QuoteIndex qi;
  auto mapping = trovel::mapping::NewIndexMapping();
  mapping->DefaultAnalyzer = mapping->FieldAnalyzer("french");
  auto created = trovel::NewMemOnly(std::move(mapping));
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
    qi.videoByPage_.insert_or_assign(quotes[i].Page, quotes[i]);
  }
  qi.Videos = std::move(quotes);
  return qi;
}

trovel::Result<trovel::SearchResult> QuoteIndex::SearchRequest(
    const trovel::SearchRequest& request) const {
  return index_->Search(request);
}

const quote::Quote* QuoteIndex::QuoteForPage(std::string_view page) const {
  auto it = videoByPage_.find(std::string(page));
  return it == videoByPage_.end() ? nullptr : &it->second;
}

trovel::Result<std::vector<quote::Quote>> QuoteIndex::Search(std::string_view text) const {
  auto result = index_->Search(NewQuoteSearchRequest(text));
  if (!result)
    return trovel::Status::Wrap(result.status(), "Request error ");
  std::vector<quote::Quote> found;
  found.reserve(result->Hits.size());
  for (const trovel::search::DocumentMatch& hit : result->Hits) {
    if (const quote::Quote* q = QuoteForPage(hit.ID))
      found.push_back(*q);
  }
  if (found.empty())
    return ErrQuoteNotFound();
  return found;
}

}  // namespace app::index
