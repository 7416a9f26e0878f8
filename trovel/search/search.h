// The interfaces a search is made of: searchers, which emit hits in ascending internal-ID order,
// the collector that drains them, the per-search context handed to every searcher call, and the
// options every searcher is built with. A searcher tree and its context belong to one search on
// one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trovel/base/status.h"
#include "trovel/index/index_reader.h"
#include "trovel/search/context.h"
#include "trovel/search/document_match.h"

namespace trovel::search {

// How searchers are built; passed by value to every searcher constructor.
struct SearcherOptions {
  // Build an explanation tree for every hit.
  bool Explain = false;
  // Ask the index for term positions and carry them on hits.
  bool IncludeTermVectors = false;
  // "none" switches scoring off; anything else, "" included, scores normally.
  std::string Score;
};

class Collector;

// Handed to every searcher call: where hits come from and what is being searched. Borrowed
// pointers, valid for one Collect.
struct SearchContext {
  search::DocumentMatchPool* DocumentMatchPool = nullptr;
  search::Collector* Collector = nullptr;
  index::IndexReader* IndexReader = nullptr;
};

// A stream of hits in strictly ascending byte order of IndexInternalID. A hit returned by Next
// or Advance comes from the context's pool and is handed to the caller, who keeps it or puts it
// back. After the end, Next keeps returning null.
class Searcher {
 public:
  Searcher() = default;
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;
  virtual ~Searcher() = default;

  // The first match whose internal ID is not below `id`, or null at the end.
  virtual Result<DocumentMatch*> Advance(SearchContext& ctx, std::string_view id) = 0;
  // Releases the readers; may be called twice.
  virtual Result<void> Close() = 0;
  // Estimated number of matches.
  virtual uint64_t Count() const = 0;
  // How many hit records this searcher may hold at once.
  virtual size_t DocumentMatchPoolSize() const = 0;
  // Minimum number of children that must match (0 for leaves).
  virtual int Min() const = 0;
  // The next match, or null at the end.
  virtual Result<DocumentMatch*> Next(SearchContext& ctx) = 0;
  // Receives the query norm from the root, once, before the first Next.
  virtual void SetQueryNorm(double norm) = 0;
  // Estimated memory footprint in bytes.
  virtual size_t Size() const = 0;
  // This searcher's contribution to the sum of squared weights.
  virtual double Weight() const = 0;
  // The tree below and including this searcher in one line, for tests and logs.
  virtual std::string Describe() const = 0;
};

// Drains a searcher and keeps what the search returns. One Collect per collector.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual Status Collect(const Context& ctx, Searcher& searcher, index::IndexReader& reader) = 0;
  virtual double MaxScore() const = 0;
  // Best first. The hits live as long as the collector.
  virtual const DocumentMatchCollection& Results() const = 0;
  virtual std::chrono::nanoseconds Took() const = 0;
  virtual uint64_t Total() const = 0;
};

}  // namespace trovel::search
