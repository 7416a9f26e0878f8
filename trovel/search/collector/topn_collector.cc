#include "trovel/search/collector/topn_collector.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace trovel::search::collector {

namespace {

// Adds `d` to the held hits `items` (best first, or a max-heap by `ranksBefore` whose top is the
// worst); when more than `limit` are then held, removes and returns the worst.
template <typename H, typename RanksBefore>
std::optional<H> addBounded(std::vector<H>& items, bool heap, H d, size_t limit,
                            const RanksBefore& ranksBefore) {
  if (!heap) {
    // Ordered best first: walk back from the end past every hit that d ranks before.
    size_t i = items.size();
    while (i > 0 && ranksBefore(d, items[i - 1])) --i;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), d);
    if (items.size() > limit) {
      H worst = items.back();
      items.pop_back();
      return worst;
    }
    return std::nullopt;
  }
  items.push_back(d);
  std::push_heap(items.begin(), items.end(), ranksBefore);
  if (items.size() > limit) {
    std::pop_heap(items.begin(), items.end(), ranksBefore);
    H worst = items.back();
    items.pop_back();
    return worst;
  }
  return std::nullopt;
}

}  // namespace

TopNCollector::TopNCollector(size_t size, size_t skip, SortOrder sort)
    : size_(size), skip_(skip), sort_(std::move(sort)) {
  backingSize_ = std::min(size + skip, PreAllocSizeSkipCap) + 1;
  store_.heap = size + skip > kSliceStoreMax;
  for (size_t k = 0; k < sort_.size(); ++k) {
    const SearchSort& s = sort_[k];
    needDocIds_ = needDocIds_ || s.RequiresDocID();
    for (std::string& f : s.RequiresFields()) neededFields_.push_back(std::move(f));
  }
  singleScoreSort_ = sort_.size() == 1 && sort_[0].RequiresScoring();
  scoreDesc_ = singleScoreSort_ && sort_[0].Descending();
  // A criterion reading field values keeps state from UpdateVisitor to Value, and the order's
  // criteria are shared with its copies: such a search visits clones of its own.
  if (!neededFields_.empty()) {
    for (size_t k = 0; k < sort_.size(); ++k) visitors_.push_back(sort_[k].Clone());
  }
}

Result<std::unique_ptr<TopNCollector>> NewTopNCollectorAfter(size_t size, SortOrder sort,
                                                             std::vector<std::string> after) {
  if (after.size() != sort.size())
    return Status::Error("search after must have same size as sort order");
  auto c = std::make_unique<TopNCollector>(size, 0, std::move(sort));
  DocumentMatch& a = c->searchAfter_.emplace();
  for (size_t k = 0; k < after.size(); ++k) {
    if (c->sort_[k].RequiresScoring()) {
      double score = 0;
      const std::string& v = after[k];
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), score);
      if (ec == std::errc() && ptr == v.data() + v.size())
        a.Score = score;
    }
    a.Sort.Append(after[k]);
  }
  return c;
}

Result<MadeDocumentMatchHandler> MakeTopNDocumentMatchHandler(SearchContext& ctx) {
  auto* c = dynamic_cast<TopNCollector*>(ctx.Collector);
  if (c == nullptr)
    return MadeDocumentMatchHandler{};
  return MadeDocumentMatchHandler{[c](DocumentMatch* hit) { return c->HandleTopN(hit); }, false};
}

Status TopNCollector::Collect(const Context& ctx, Searcher& searcher, index::IndexReader& reader) {
  const auto* maker = ctx.ValueAs<MakeDocumentMatchHandler>(MakeDocumentMatchHandlerKey);
  // Hits that need no more than ID and score are read in blocks, and the top is kept as plain
  // (score, hit number, ID) entries: hit records are made only for the results.
  const bool blocks = maker == nullptr && !searchAfter_ && neededFields_.empty() && !needDocIds_ &&
                      singleScoreSort_ && searcher.CanBlock();
  pool_.emplace(blocks ? 0 : backingSize_ + searcher.DocumentMatchPoolSize(), sort_.size());
  SearchContext sctx{&*pool_, this, &reader};

  if (!neededFields_.empty()) {
    TROVEL_ASSIGN_OR_RETURN(dvReader_, reader.DocValueReader(neededFields_));
  }

  // The top-N handler runs as a direct call; a maker from the caller goes through a function.
  DocumentMatchHandler custom;
  if (maker != nullptr) {
    TROVEL_ASSIGN_OR_RETURN(MadeDocumentMatchHandler made, (*maker)(sctx));
    custom = std::move(made.Handler);
    needDocIds_ = needDocIds_ || made.LoadID;
  }
  auto handle = [&](DocumentMatch* hit) -> Status {
    if (custom)
      return custom(hit);
    return HandleTopN(hit);
  };

  if (Status err = ctx.Err(); !err.ok())
    return err;
  if (blocks)
    return collectBlocks(ctx, sctx, searcher, reader);

  Status loopErr;
  store_.items.reserve(backingSize_);
  Result<DocumentMatch*> next = searcher.Next(sctx);
  loopErr = next.status();
  while (loopErr.ok() && *next != nullptr) {
    if (total_ % CheckDoneEvery == 0) {
      if (Status err = ctx.Err(); !err.ok())
        return err;
    }
    DocumentMatch* hit = *next;
    loopErr = prepareDocumentMatch(sctx, reader, hit);
    if (!loopErr.ok())
      break;
    loopErr = handle(hit);
    if (!loopErr.ok())
      break;
    next = searcher.Next(sctx);
    loopErr = next.status();
  }
  TROVEL_RETURN_IF_ERROR(handle(nullptr));
  if (!loopErr.ok())
    return loopErr;
  return finish(reader);
}

int TopNCollector::compareEntries(const Entry& i, const Entry& j) const {
  // SortOrder::Compare for the one score criterion.
  int c = 0;
  if (i.score < j.score)
    c = -1;
  else if (i.score > j.score)
    c = 1;
  if (c != 0)
    return scoreDesc_ ? -c : c;
  if (i.hitNumber < j.hitNumber)
    return -1;
  if (i.hitNumber > j.hitNumber)
    return 1;
  return 0;
}

void TopNCollector::offerEntry(BlockTop& top, double score, uint64_t hitNumber,
                               std::string_view id) {
  // HandleTopN's steps over entries named by their index.
  auto ranksBefore = [this](uint32_t a, uint32_t b) {
    return compareEntries(entries_[a], entries_[b]) < 0;
  };
  if (entries_.empty()) {
    // Sized on the first hit, so a search without hits allocates nothing here.
    entries_.reserve(backingSize_ + 2);
    top.items.reserve(backingSize_);
  }
  uint32_t e;
  if (!top.free.empty()) {
    e = top.free.back();
    top.free.pop_back();
  } else {
    e = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  Entry& hit = entries_[e];
  if (id.size() == 4) {
    // The read segment's IDs: four bytes copied inline rather than by a call.
    hit.id.resize(4);
    std::memcpy(hit.id.data(), id.data(), 4);
  } else {
    hit.id.assign(id);
  }
  hit.score = score;
  hit.hitNumber = hitNumber;
  // The newest hit ranks before an earlier one only by a strictly better score (an equal one,
  // or NaN, leaves the earlier first).
  const bool desc = top.desc;
  auto newestBefore = [&](uint32_t other) {
    return desc ? score > entries_[other].score : score < entries_[other].score;
  };
  if (top.haveLowest && !newestBefore(top.lowest)) {
    top.free.push_back(e);
    return;
  }
  std::optional<uint32_t> removed;
  if (!store_.heap) {
    // addBounded's ordered list, with the newest hit's comparisons made plain, and the entries
    // it ranks before moved up one by one as they are passed (an insert moves them by a call).
    std::vector<uint32_t>& items = top.items;
    items.push_back(e);
    size_t i = items.size() - 1;
    for (; i > 0 && newestBefore(items[i - 1]); --i) items[i] = items[i - 1];
    items[i] = e;
    if (items.size() > size_ + skip_) {
      removed = items.back();
      items.pop_back();
    }
  } else {
    removed = addBounded<uint32_t>(top.items, true, e, size_ + skip_, ranksBefore);
  }
  if (!removed)
    return;
  if (!top.haveLowest) {
    top.haveLowest = true;
    top.lowest = *removed;
  } else if (ranksBefore(*removed, top.lowest)) {
    top.free.push_back(top.lowest);
    top.lowest = *removed;
  } else {
    top.free.push_back(*removed);
  }
  top.bar = entries_[top.lowest].score;
}

Status TopNCollector::collectBlocks(const Context& ctx, SearchContext& sctx, Searcher& searcher,
                                    index::IndexReader& reader) {
  const bool desc = scoreDesc_;
  entries_.clear();
  BlockTop top;
  top.desc = desc;
  auto ranksBefore = [this](uint32_t a, uint32_t b) {
    return compareEntries(entries_[a], entries_[b]) < 0;
  };
  const size_t limit = size_ + skip_;
  HitBlock block;
  bool pruned = false;
  for (;;) {
    // Once the top is full, a hit enters only by a score above its worst one's (an equal score
    // loses by its later hit number): the searcher may count those strictly below for the
    // total and keep them. With the best score last no floor is given, since the hits below
    // it would be the ones that set the highest score seen.
    if (desc && limit > 0 && top.items.size() == limit)
      block.Floor = entries_[store_.heap ? top.items.front() : top.items.back()].score;
    block.Skipped = 0;
    block.Pruned = false;
    TROVEL_ASSIGN_OR_RETURN(const size_t got, searcher.NextBlock(sctx, block));
    pruned |= block.Pruned;
    if (got == 0)
      break;
    const size_t n = got - block.Skipped;
    for (size_t i = 0; i < n;) {
      if (total_ % CheckDoneEvery == 0) {
        if (Status err = ctx.Err(); !err.ok())
          return err;
      }
      // The hits up to the next check.
      const size_t stop = std::min<size_t>(n, i + (CheckDoneEvery - total_ % CheckDoneEvery));
      double maxScore = maxScore_;
      for (size_t k = i; k < stop; ++k)
        maxScore = block.Scores[k] > maxScore ? block.Scores[k] : maxScore;
      maxScore_ = maxScore;
      while (i < stop) {
        // A later hit ranks before the lowest one pushed out only by a strictly better score:
        // skip to the next that has one.
        size_t k = i;
        if (top.haveLowest) {
          const double bar = top.bar;
          if (desc) {
            while (k < stop && !(block.Scores[k] > bar)) ++k;
          } else {
            while (k < stop && !(block.Scores[k] < bar)) ++k;
          }
        }
        total_ += k - i;
        i = k;
        if (i == stop)
          break;
        ++total_;
        offerEntry(top, block.Scores[i], total_, block.IDs[i]);
        ++i;
      }
    }
    // The hits counted past the block's own take the hit numbers after them.
    if (block.Skipped > 0) {
      const uint64_t before = total_;
      total_ += block.Skipped;
      if (total_ / CheckDoneEvery != before / CheckDoneEvery) {
        if (Status err = ctx.Err(); !err.ok())
          return err;
      }
    }
  }
  std::vector<uint32_t>& items = top.items;
  // Hits left out uncounted could not have entered the top: there is at least one beyond it.
  if (pruned)
    total_ = std::max<uint64_t>(total_, items.size() + 1);

  // The results, best first, as records of their own; a hit of a single-score sort shares its
  // sort values.
  const size_t n = items.size() > skip_ ? items.size() - skip_ : 0;
  resultHits_.resize(n);
  auto fill = [&](size_t i, uint32_t e) -> Status {
    DocumentMatch& d = resultHits_[i];
    Entry& hit = entries_[e];
    d.IndexInternalID = std::move(hit.id);
    d.Score = hit.score;
    d.HitNumber = hit.hitNumber;
    d.Sort.Share(scoreSortValues_);
    TROVEL_ASSIGN_OR_RETURN(d.ID, reader.ExternalID(d.IndexInternalID));
    d.Complete();
    return Status();
  };
  if (!store_.heap) {
    for (size_t i = 0; i < n; ++i) TROVEL_RETURN_IF_ERROR(fill(i, items[skip_ + i]));
  } else {
    for (size_t i = n; i-- > 0;) {
      std::pop_heap(items.begin(), items.end(), ranksBefore);
      TROVEL_RETURN_IF_ERROR(fill(i, items.back()));
      items.pop_back();
    }
  }
  DocumentMatchCollection out;
  out.reserve(n);
  for (DocumentMatch& d : resultHits_) out.push_back(&d);
  results_ = std::move(out);
  return Status();
}

std::vector<DocumentMatch> TopNCollector::TakeResults() {
  std::vector<DocumentMatch> out;
  if (!resultHits_.empty()) {
    // The block path's results are these records.
    out = std::move(resultHits_);
    resultHits_.clear();
  } else {
    out.reserve(results_.size());
    for (DocumentMatch* d : results_) out.push_back(std::move(*d));
  }
  results_.clear();
  return out;
}

Status TopNCollector::finish(index::IndexReader& reader) {
  TROVEL_ASSIGN_OR_RETURN(results_, finalResults(skip_, [&reader](DocumentMatch* d) -> Status {
                            if (d->ID.empty()) {
                              TROVEL_ASSIGN_OR_RETURN(d->ID, reader.ExternalID(d->IndexInternalID));
                            }
                            d->Complete();
                            return Status();
                          }));
  return Status();
}

Status TopNCollector::prepareDocumentMatch(SearchContext& /*ctx*/, index::IndexReader& reader,
                                           DocumentMatch* d) {
  if (!neededFields_.empty()) {
    TROVEL_RETURN_IF_ERROR(dvReader_->VisitDocValues(
        d->IndexInternalID, [this](std::string_view field, std::string_view term) {
          for (const auto& v : visitors_) v->UpdateVisitor(field, term);
        }));
  }
  ++total_;
  d->HitNumber = total_;
  if (d->Score > maxScore_)
    maxScore_ = d->Score;
  if (needDocIds_) {
    TROVEL_ASSIGN_OR_RETURN(d->ID, reader.ExternalID(d->IndexInternalID));
  }
  if (singleScoreSort_) {
    d->Sort.Share(scoreSortValues_);
  } else {
    for (size_t k = 0; k < sort_.size(); ++k)
      d->Sort.Append(visitors_.empty() ? sort_[k].Value(*d) : visitors_[k]->Value(*d));
  }
  return Status();
}

Status TopNCollector::HandleTopN(DocumentMatch* hit) {
  if (hit == nullptr)
    return Status();
  if (searchAfter_) {
    searchAfter_->HitNumber = hit->HitNumber;
    if (compare(*hit, *searchAfter_) <= 0) {
      pool_->Put(hit);
      return Status();
    }
  }
  if (lowestMatchOutsideResults_ != nullptr && compare(*hit, *lowestMatchOutsideResults_) >= 0) {
    pool_->Put(hit);
    return Status();
  }
  DocumentMatch* removed = addNotExceedingSize(hit, size_ + skip_);
  if (removed != nullptr) {
    if (lowestMatchOutsideResults_ == nullptr) {
      lowestMatchOutsideResults_ = removed;
    } else if (compare(*removed, *lowestMatchOutsideResults_) < 0) {
      DocumentMatch* old = lowestMatchOutsideResults_;
      lowestMatchOutsideResults_ = removed;
      pool_->Put(old);
    }
  }
  return Status();
}

DocumentMatch* TopNCollector::addNotExceedingSize(DocumentMatch* d, size_t limit) {
  auto ranksBefore = [this](const DocumentMatch* a, const DocumentMatch* b) {
    return compare(*a, *b) < 0;
  };
  return addBounded<DocumentMatch*>(store_.items, store_.heap, d, limit, ranksBefore)
      .value_or(nullptr);
}

Result<DocumentMatchCollection> TopNCollector::finalResults(
    size_t skip, const std::function<Status(DocumentMatch*)>& fixup) {
  std::vector<DocumentMatch*>& items = store_.items;
  if (items.size() <= skip)
    return DocumentMatchCollection{};
  if (!store_.heap) {
    for (size_t i = skip; i < items.size(); ++i) TROVEL_RETURN_IF_ERROR(fixup(items[i]));
    return DocumentMatchCollection(items.begin() + static_cast<std::ptrdiff_t>(skip), items.end());
  }
  auto ranksBefore = [this](const DocumentMatch* a, const DocumentMatch* b) {
    return compare(*a, *b) < 0;
  };
  size_t n = items.size() - skip;
  DocumentMatchCollection out(n);
  for (size_t i = n; i-- > 0;) {
    std::pop_heap(items.begin(), items.end(), ranksBefore);
    out[i] = items.back();
    items.pop_back();
    TROVEL_RETURN_IF_ERROR(fixup(out[i]));
  }
  return out;
}

}  // namespace trovel::search::collector
