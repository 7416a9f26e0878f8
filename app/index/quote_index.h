// The quote index: every quotation of the quote list indexed under its page path, and the
// free-text search both Telegram handlers (and the command-line tools) run against it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/settings.h"
#include "app/quote/quote.h"
#include "trovel/base/status.h"
#include "trovel/index.h"
#include "trovel/search_request.h"

namespace app::index {

// Hits a quote search returns by default.
inline constexpr int kDefaultSearchSize = 10;

// "Quote not found": the search found nothing it could answer with.
const trovel::Status& ErrQuoteNotFound();

// The fields of an index built in lenient mode: each quotation analysed as typed and folded.
inline constexpr const char* kExactField = "quote";
inline constexpr const char* kFoldedField = "quote_folded";

// Code points of a query text that are analysed. A Telegram message holds at most 4,096
// characters (counted in UTF-16 units, so never more code points), so no text a person can send
// is cut, and a longer one from elsewhere costs no more than the longest message.
inline constexpr size_t kMaxQueryCodePoints = 4096;

// The first kMaxQueryCodePoints code points of `text` (all of it when shorter), cut between code
// points. An ill-formed sequence counts as the one U+FFFD the analyzer reads it as.
std::string_view CutQueryText(std::string_view text);

// The one request every quote search runs, so the bot and the tools never drift apart: `size`
// hits after the `from` best, best score first, nothing else asked for. In exact mode a match query
// on CutQueryText(text) as given (operator "or", the default field and analyzer); in lenient mode a
// lenient query on the two fields of a lenient index.
trovel::SearchRequest NewQuoteSearchRequest(std::string_view text, int size = kDefaultSearchSize,
                                            base::SearchMode mode = base::SearchMode::kExact,
                                            int from = 0);

// One page of a quote search: the quotes of the hits from `from` on (at most
// kDefaultSearchSize), best first, and the number of hits in all.
struct QuotePage {
  std::vector<quote::Quote> Quotes;
  uint64_t Total = 0;
};

// Built once by indexQuotes and never changed afterwards, so any number of threads may search it
// at once. Movable, not copyable.
class QuoteIndex {
 public:
  QuoteIndex(QuoteIndex&&) noexcept = default;
  QuoteIndex& operator=(QuoteIndex&&) noexcept = default;

  // One to `kDefaultSearchSize` quotes, best match first. Errors: "Request error <engine error>"
  // (wrapping it) and ErrQuoteNotFound() when no hit maps to a quote.
  trovel::Result<std::vector<quote::Quote>> Search(std::string_view text) const;
  // The page of up to `kDefaultSearchSize` quotes after the `from` best; empty past the last hit.
  // After a long text the memory its search freed goes back to the system. Error: "Request
  // error <engine error>".
  trovel::Result<QuotePage> SearchPage(std::string_view text, int from) const;

  // Runs any request on the engine index, for callers that want scores or explanations.
  trovel::Result<trovel::SearchResult> SearchRequest(const trovel::SearchRequest& request) const;

  // The quote indexed under `page` (the last of the list with that page), or null.
  const quote::Quote* QuoteForPage(std::string_view page) const;

  // The engine index; lives as long as this object.
  trovel::Index& Engine() const { return *index_; }
  // How this index was built and is searched.
  base::SearchMode Mode() const { return mode_; }

  // The quote list as loaded, in file order.
  std::vector<quote::Quote> Videos;

 private:
  friend trovel::Result<QuoteIndex> indexQuotes(std::vector<quote::Quote> quotes,
                                                base::SearchMode mode);
  QuoteIndex() = default;

  std::unique_ptr<trovel::Index> index_;
  base::SearchMode mode_ = base::SearchMode::kExact;
  // Each page's last quote in Videos: an open-addressed table hashed by the page, each slot 0
  // or the quote's place + 1, at least twice as many slots as quotes (4 bytes a slot, where a
  // node map keyed by the page takes about 50 bytes a quote).
  std::vector<uint32_t> pageSlots_;
};

// Indexes every quotation under its page (a later quote of the same page replaces the earlier
// one, in the index and in the page map). A quote that cannot be indexed is logged
// ("Error indexing <quotation>") and left out of the index, but still enters the page map.
// Error: "Could not creat index: <cause>" when the engine index cannot be made.
//
// In exact mode the quotation is one dynamic text field, also in "_all". In lenient mode it is
// indexed into kExactField ("lenient_exact") and kFoldedField ("lenient_folded"), neither stored
// nor with term vectors, and nothing goes to "_all": the two fields are all a lenient query
// reads.
trovel::Result<QuoteIndex> indexQuotes(std::vector<quote::Quote> quotes,
                                       base::SearchMode mode = base::SearchMode::kExact);

}  // namespace app::index
