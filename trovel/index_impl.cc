/*
 * Puts an in-memory search index behind one lockable object that holds the mapping, the index
 * engine i_ and the search counters. Creation checks the mapping, builds and opens the engine,
 * stores the mapping as JSON in it, and only then marks the object open and registers its
 * counters. Document writes, searches and reads take mutex_ shared and test open_ first, while
 * Close and SetName take it exclusively and so wait for running calls. Writes go through the
 * mapping to the engine; a search or read opens its own reader, works on it and closes it before
 * returning.
 */
#include "trovel/index_impl.h"

#include <fmt/chrono.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "trovel/config.h"
#include "trovel/document/datetime_field.h"
#include "trovel/document/text_field.h"
#include "trovel/log.h"
#include "trovel/registry/registry.h"
#include "trovel/search/collector/topn_collector.h"

namespace trovel {

namespace {

using Clock = std::chrono::steady_clock;

// The internal key the mapping's JSON form is kept under.
constexpr std::string_view kMappingInternalKey = "_mapping";

// The stored value of a field as a JSON value: text as it is, a date-time as its text form,
// anything else as its stored bytes.
nlohmann::json storedFieldValue(const document::Field& field) {
  if (const auto* dt = dynamic_cast<const document::DateTimeField*>(&field)) {
    // A date-time that cannot be decoded does not fail the search: control falls through to the
    // stored bytes below.
    if (auto instant = dt->DateTime())
      return document::InstantString(*instant);
  }
  // Any other field type, a number included, also ends up here, so its JSON value is a string of
  // the bytes as stored and not a decoded value.
  return std::string(field.Value());
}

// Fills hit.Fields with the stored values of the requested fields ("*": all of them); a name
// stored more than once gets the list of its values.
void loadFields(const document::Document& doc, const std::vector<std::string>& wanted,
                search::DocumentMatch& hit) {
  // One "*" anywhere in the list selects all stored fields, whatever other names stand beside it.
  bool all = std::find(wanted.begin(), wanted.end(), "*") != wanted.end();
  for (const auto& field : doc.Fields) {
    const std::string& name = field->Name();
    if (!all && std::find(wanted.begin(), wanted.end(), name) == wanted.end())
      continue;
    nlohmann::json value = storedFieldValue(*field);
    auto it = hit.Fields.find(name);
    if (it == hit.Fields.end()) {
      // The first value of a name is kept bare, so a name stored once yields a plain value and not
      // a list of one.
      hit.Fields.emplace(name, std::move(value));
    } else {
      if (!it->second.is_array() || field->ArrayPositions().empty())
        it->second = nlohmann::json::array({std::move(it->second)});
      it->second.push_back(std::move(value));
    }
  }
}

// What a search will hold at most: the searcher tree, the hit records of the pool and the
// collector's store, and the stored documents of the hits when fields are loaded.
uint64_t estimateSearchMemory(const search::Searcher& searcher, const SearchRequest& req) {
  size_t page =
      static_cast<size_t>(std::max(0, req.Size)) + static_cast<size_t>(std::max(0, req.From));
  // Size 10 and From 20 make a page of 30, hence 31 records, or the cap plus one if the cap is
  // below 30. A huge page therefore does not inflate the estimate without limit.
  size_t backing = std::min(page, search::collector::PreAllocSizeSkipCap) + 1;
  uint64_t hitRecords = backing + searcher.DocumentMatchPoolSize();
  uint64_t estimate = sizeof(search::collector::TopNCollector) + searcher.Size() +
                      hitRecords * (sizeof(search::DocumentMatch) + sizeof(void*)) +
                      backing * sizeof(search::DocumentMatch*);
  // Each document is charged at the flat size of its object; the text it holds on the heap is not
  // counted.
  if (!req.Fields.empty() || req.Highlight)
    estimate += backing * sizeof(document::Document);
  return estimate;
}

void logSlowSearch(std::chrono::nanoseconds took, const SearchRequest& request) {
  // The replace handler matters because dump otherwise throws on a query with invalid UTF-8, and
  // logging must not break a search that has succeeded. If the request has no JSON form, the
  // reason is logged in its place.
  auto j = request.ToJSON();
  logf("slow search took {} - {}", took,
       j ? j->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
         : j.status().message());
}

// This engine makes no highlight fragments: a highlight request only has its highlighter looked
// up, so that a style no highlighter is registered under fails the search.
Status checkHighlighter(const HighlightRequest& highlight) {
  const std::string& style =
      highlight.Style.empty() ? Config().DefaultHighlighter : highlight.Style;
  // The highlighter found is only tested for existence and then dropped.
  if (!Config().Cache->Highlighters.HighlighterNamed(style, *Config().Cache))
    return Status::Errorf("no highlighter named `{}` registered", style);
  return Status();
}

}  // namespace

nlohmann::ordered_json indexMeta::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["storage"] = Storage;
  j["index_type"] = IndexType;
  // Inside this struct, Config is the data member and not the global Config() function. An empty
  // or non-object config leaves the key out altogether.
  if (Config.is_object() && !Config.empty())
    j["config"] = Config;
  return j;
}

// The object starts closed and without an engine; newIndexUsing supplies i_ and sets open_. name_
// copies path_, not the moved-from parameter, so path_ must stay declared ahead of name_ in the
// class. The counters get a pointer back to this object.
indexImpl::indexImpl(std::string path, std::unique_ptr<mapping::IndexMappingImpl> m, indexMeta meta)
    : path_(std::move(path)),
      m_(std::move(m)),
      meta_(std::move(meta)),
      stats_(std::make_shared<IndexStat>(this)),
      name_(path_) {}

// The shared lock ends with the inner block because Close takes the same mutex exclusively and
// would deadlock if it were still held. An object dropped halfway through newIndexUsing has open_
// false, so Close is not called on an engine that may be null.
indexImpl::~indexImpl() {
  bool open;
  {
    std::shared_lock lock(mutex_);
    open = open_;
  }
  if (open)
    (void)Close();
}

Result<std::unique_ptr<Index>> newIndexUsing(const std::string& path,
                                             std::unique_ptr<mapping::IndexMappingImpl> mapping,
                                             const std::string& indexType,
                                             const std::string& kvStore,
                                             const ConfigMap& storeConfig) {
  const configuration& config = Config();
  if (mapping == nullptr)
    return Status::Error("index mapping is missing");
  TROVEL_RETURN_IF_ERROR(mapping->Validate());
  // Anything but an object, null included, becomes an empty object, since setting a key on a JSON
  // array or string throws.
  ConfigMap storeCfg = storeConfig.is_object() ? storeConfig : ConfigMap::object();
  if (kvStore.empty())
    return Status::Error("trovel not configured for file based indexing");
  // Indexes live in memory only: there is no index meta file to save and no store on disk.
  if (!path.empty())
    return Status::Errorf("cannot create index at '{}': only memory-only indexes are supported",
                          path);
  // Overrides any path the caller put in the store config.
  storeCfg["path"] = "";

  // Has to be taken before the next statement moves the mapping away.
  const std::string mappingJSON = mapping->ToJSONString();
  auto impl = std::make_unique<indexImpl>(path, std::move(mapping),
                                          indexMeta{kvStore, indexType, storeCfg});

  const registry::IndexTypeConstructor* ctor = registry::IndexTypeConstructorByName(indexType);
  if (ctor == nullptr)
    return ErrorUnknownIndexType();
  TROVEL_ASSIGN_OR_RETURN(impl->i_, (*ctor)(kvStore, storeCfg, config.analysisQueue.get()));

  if (Status err = impl->i_->Open(); !err.ok()) {
    // The message is compared as well, so that an error carrying the same text but not matched by
    // Is still reaches the caller as ErrorUnknownStorageType.
    if (err.Is(ErrorUnknownStorageType()) || err.message() == ErrorUnknownStorageType().message())
      return ErrorUnknownStorageType();
    return err;
  }
  // On failure the engine is closed by hand: open_ is still false, so the destructor would skip
  // it.
  if (Status err = impl->i_->SetInternal(kMappingInternalKey, mappingJSON); !err.ok()) {
    (void)impl->i_->Close();
    return err;
  }

  // open_ is set last, once nothing can fail any more. The lock is released after the return value
  // has taken over the object; the object itself stays where it is on the heap, so the mutex is
  // still valid then.
  std::unique_lock lock(impl->mutex_);
  impl->open_ = true;
  indexStats().Register(impl->name_, impl->stats_);
  return std::unique_ptr<Index>(std::move(impl));
}

// The empty path is required, as newIndexUsing refuses any other.
Result<std::unique_ptr<Index>> NewMemOnly(std::unique_ptr<mapping::IndexMappingImpl> mapping) {
  const configuration& config = Config();
  return newIndexUsing("", std::move(mapping), config.DefaultIndexType, config.DefaultMemKVStore);
}

// The lock is shared although this writes: it keeps the index open for the length of the call, and
// ordering concurrent updates is left to the engine. The id is checked first, so an empty one
// gives ErrorEmptyID even on a closed index.
Status indexImpl::IndexDocument(std::string_view id, const mapping::Value& data) {
  if (id.empty())
    return ErrorEmptyID();
  std::shared_lock lock(mutex_);
  if (!open_)
    return ErrorIndexClosed();
  document::Document doc{std::string(id)};
  TROVEL_RETURN_IF_ERROR(m_->MapDocument(doc, data));
  return i_->Update(doc);
}

// A closed index yields count copies of the same error, which keeps one status per requested
// document. The callback captures source and this index by reference, so the engine may use it
// only during UpdateBulk.
std::vector<Status> indexImpl::IndexDocuments(size_t count, const IndexSource& source) {
  std::shared_lock lock(mutex_);
  if (!open_)
    return std::vector<Status>(count, ErrorIndexClosed());
  return i_->UpdateBulk(count, [&](size_t k, document::Document& doc) -> Status {
    auto [id, data] = source(k);
    if (id.empty())
      return ErrorEmptyID();
    // The ID is set before mapping, as in IndexDocument, where the document is constructed with
    // it.
    doc.ID = std::string(id);
    return m_->MapDocument(doc, data);
  });
}

Result<SearchResult> indexImpl::Search(const SearchRequest& request) {
  return SearchInContext(search::Context::Background(), request);
}

// Callers must already hold mutex_ and have checked open_, and they must close the reader they
// get. The engine's own status is kept as the cause behind the added text.
Result<std::unique_ptr<index::IndexReader>> indexImpl::openReader() {
  auto reader = i_->Reader();
  if (!reader)
    return Status::WithCause(
        fmt::format("error opening index reader {}", reader.status().message()), reader.status());
  return reader;
}

Result<SearchResult> indexImpl::SearchInContext(const search::Context& ctx,
                                                const SearchRequest& req) {
  // Held for the whole search, released last.
  std::shared_lock lock(mutex_);
  // Started after the lock is obtained, so time spent waiting for it is not part of Took.
  const Clock::time_point start = Clock::now();
  if (!open_)
    return ErrorIndexClosed();
  if (req.Query == nullptr)
    return Status::Error("search request has no query");

  // Searching before a hit is searching after it in the reversed order; undone at the end.
  SearchRequest request = req;
  const bool searchBefore = !request.SearchBefore.empty();
  // With hits sorted 1 to 9, Size 2 and SearchBefore 5, the reversed order collects 4 and 3, and
  // the sort at the end returns 3, 4. If SearchAfter is set too, SearchBefore replaces it.
  if (searchBefore) {
    request.Sort.Reverse();
    request.SearchAfter = std::move(request.SearchBefore);
    request.SearchBefore.clear();
  }

  const size_t size = static_cast<size_t>(std::max(0, request.Size));
  const size_t from = static_cast<size_t>(std::max(0, request.From));
  std::unique_ptr<search::collector::TopNCollector> coll;
  // From is not handed to the collector here: a page that starts after a given key has no hits to
  // skip.
  if (!request.SearchAfter.empty()) {
    TROVEL_ASSIGN_OR_RETURN(
        coll, search::collector::NewTopNCollectorAfter(size, request.Sort, request.SearchAfter));
  } else {
    coll = search::collector::NewTopNCollector(size, from, request.Sort);
  }

  // Opened after the collector, so a bad SearchAfter fails with no reader to close. From here on
  // errors must come out through run, or the closing steps below would be missed.
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<index::IndexReader> reader, openReader());

  // These three live outside the lambda because the cleanup after it needs them even when run
  // stops early.
  std::unique_ptr<search::Searcher> searcher;
  const search::SearchQueryEndCallback* endCallback = nullptr;
  uint64_t estimate = 0;

  // Everything between opening and closing the reader; returns early on the first error.
  auto run = [&]() -> Result<SearchResult> {
    search::SearcherOptions options;
    options.Explain = request.Explain;
    // Highlighting asks for term vectors just as explicit locations do.
    options.IncludeTermVectors = request.IncludeLocations || request.Highlight.has_value();
    options.Score = request.Score;
    TROVEL_ASSIGN_OR_RETURN(searcher, request.Query->Searcher(*reader, *m_, options));

    if (!request.Facets.empty())
      return Status::Error("facets are not supported by this index");

    const auto* onStart =
        ctx.ValueAs<search::SearchQueryStartCallback>(search::kSearchQueryStartCallbackKey);
    const auto* onEnd =
        ctx.ValueAs<search::SearchQueryEndCallback>(search::kSearchQueryEndCallbackKey);
    // Only the callbacks read the estimate, which walks the searcher tree.
    if (onStart != nullptr || onEnd != nullptr)
      estimate = estimateSearchMemory(*searcher, request);
    // The start callback can refuse the search by returning an error. endCallback is still null at
    // that point, so a refused search gets no end call, while any later failure does.
    if (onStart != nullptr)
      TROVEL_RETURN_IF_ERROR((*onStart)(estimate));
    endCallback = onEnd;

    TROVEL_RETURN_IF_ERROR(coll->Collect(ctx, *searcher, *reader));

    if (request.Highlight)
      TROVEL_RETURN_IF_ERROR(checkHighlighter(*request.Highlight));

    // Moved out of the collector, so that the result owns its hits.
    std::vector<search::DocumentMatch> hitsOut = coll->TakeResults();
    // name_ is read directly, because Name() would lock mutex_ shared a second time on this
    // thread, which can deadlock behind a waiting writer.
    for (search::DocumentMatch& out : hitsOut) {
      if (!name_.empty())
        out.Index = name_;
      if (!request.Fields.empty()) {
        TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<document::Document> doc, reader->Document(out.ID));
        // A hit without a stored document stays in the result, just without fields.
        if (doc != nullptr)
          loadFields(*doc, request.Fields, out);
      }
    }

    // Only searches that got this far are counted, and the time leaves out the closing of searcher
    // and reader. A threshold of zero or less turns the slow log off.
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    stats_->AddSearch(static_cast<uint64_t>(took.count()));
    const auto threshold = SlowSearchLogThreshold();
    if (threshold.count() > 0 && took > threshold)
      logSlowSearch(took, request);

    if (searchBefore) {
      // The sort order must be turned back before sorting, since Compare reads it. The key then
      // returns to SearchBefore, so the request in the result has the shape the caller sent.
      request.Sort.Reverse();
      std::stable_sort(hitsOut.begin(), hitsOut.end(),
                       [&](const search::DocumentMatch& a, const search::DocumentMatch& b) {
                         return request.Sort.Compare(a, b) < 0;
                       });
      request.SearchBefore = std::move(request.SearchAfter);
      request.SearchAfter.clear();
    }

    // Made here, in one go, so that no default request (and its sort order) is made first.
    return SearchResult{.Status = {.Total = 1, .Failed = 0, .Successful = 1, .Errors = {}},
                        .Request = std::move(request),
                        .Hits = std::move(hitsOut),
                        .Total = coll->Total(),
                        .MaxScore = coll->MaxScore(),
                        .Took = took};
  };
  Result<SearchResult> result = run();

  // The searcher before the reader it reads; a close error counts only when nothing failed.
  Status closeErr;
  // Null when the query could not build its searcher.
  if (searcher != nullptr) {
    if (auto c = searcher->Close(); !c)
      closeErr = c.status();
  }
  // The reader is closed even if the searcher's close failed, and the first of the two errors is
  // the one kept.
  if (auto c = reader->Close(); !c && closeErr.ok())
    closeErr = c.status();
  // Runs on success and failure alike with the same figure the start callback got, so a pair that
  // reserves and releases memory stays balanced.
  if (endCallback != nullptr && *endCallback)
    (*endCallback)(estimate);
  if (result.ok() && !closeErr.ok())
    return closeErr;
  return result;
}

// T has to be named by the caller, as it cannot be deduced from f. The reader is closed before the
// result is returned, so f must not hand back anything that still depends on it. An error from f
// wins over a close error, and a close error discards a good result.
template <typename T, typename F>
Result<T> indexImpl::withReader(F&& f) {
  std::shared_lock lock(mutex_);
  if (!open_)
    return ErrorIndexClosed();
  TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<index::IndexReader> reader, openReader());
  Result<T> result = f(*reader);
  auto closed = reader->Close();
  if (result.ok() && !closed.ok())
    return closed.status();
  return result;
}

Result<uint64_t> indexImpl::DocCount() {
  return withReader<uint64_t>([](index::IndexReader& r) { return r.DocCount(); });
}

Result<std::unique_ptr<document::Document>> indexImpl::Document(std::string_view id) {
  return withReader<std::unique_ptr<document::Document>>(
      [id](index::IndexReader& r) { return r.Document(id); });
}

Result<std::vector<std::string>> indexImpl::Fields() {
  return withReader<std::vector<std::string>>([](index::IndexReader& r) { return r.Fields(); });
}

// Collects the whole dictionary into memory. The dictionary is closed inside the callback, hence
// before withReader closes the reader it came from.
template <typename F>
Result<std::vector<index::DictEntry>> indexImpl::readDict(F&& open) {
  return withReader<std::vector<index::DictEntry>>(
      [&](index::IndexReader& r) -> Result<std::vector<index::DictEntry>> {
        TROVEL_ASSIGN_OR_RETURN(std::unique_ptr<index::FieldDict> dict, open(r));
        std::vector<index::DictEntry> entries;
        Status err;
        while (true) {
          auto next = dict->Next();
          // A failed step and the end are told apart: an error has no value, while the end is a
          // successful result holding a null pointer. Both leave the loop, so Close is reached
          // either way, and the Next error is then reported first.
          if (!next) {
            err = next.status();
            break;
          }
          if (*next == nullptr)
            break;
          entries.push_back(**next);
        }
        auto closed = dict->Close();
        if (!err.ok())
          return err;
        if (!closed)
          return closed.status();
        return entries;
      });
}

Result<std::vector<index::DictEntry>> indexImpl::FieldDict(std::string_view field) {
  return readDict([field](index::IndexReader& r) { return r.FieldDict(field); });
}

Result<std::vector<index::DictEntry>> indexImpl::FieldDictPrefix(std::string_view field,
                                                                 std::string_view prefix) {
  return readDict(
      [field, prefix](index::IndexReader& r) { return r.FieldDictPrefix(field, prefix); });
}

Result<std::vector<index::DictEntry>> indexImpl::FieldDictRange(
    std::string_view field, std::optional<std::string_view> start,
    std::optional<std::string_view> end) {
  // The views are captured as they are, which works because the callback runs before this method
  // returns; the caller's strings need to last only that long.
  return readDict(
      [field, start, end](index::IndexReader& r) { return r.FieldDictRange(field, start, end); });
}

Status indexImpl::SetInternal(std::string_view key, std::string_view value) {
  // Shared as for document writes: it only has to hold off Close and SetName.
  std::shared_lock lock(mutex_);
  if (!open_)
    return ErrorIndexClosed();
  return i_->SetInternal(key, value);
}

Result<std::optional<std::string>> indexImpl::GetInternal(std::string_view key) {
  return withReader<std::optional<std::string>>(
      [key](index::IndexReader& r) { return r.GetInternal(key); });
}

// The exclusive lock waits until running searches and writes have finished. A second call finds
// open_ false and returns success without touching the engine.
Status indexImpl::Close() {
  std::unique_lock lock(mutex_);
  if (!open_)
    return Status();
  indexStats().UnRegister(name_, stats_.get());
  // Cleared before the engine closes, so the index counts as closed even if that fails. i_ is
  // kept, since StatsMap still reads it afterwards.
  open_ = false;
  return i_->Close().status();
}

std::string indexImpl::Name() const {
  std::shared_lock lock(mutex_);
  return name_;
}

void indexImpl::SetName(std::string name) {
  std::unique_lock lock(mutex_);
  if (open_) {
    // The old registration is removed while name_ still holds the old name. The counters are
    // passed as well, since indexes made by newIndexUsing all start with the same empty name. A
    // closed index is not registered and just takes the new name.
    indexStats().UnRegister(name_, stats_.get());
    indexStats().Register(name, stats_);
  }
  name_ = std::move(name);
}

ConfigMap indexImpl::StatsMap() const {
  // The writer's counters never need the facade lock: they are atomics of an index that lives as
  // long as this object.
  ConfigMap m = i_ != nullptr ? i_->StatsMap() : ConfigMap::object();
  // Added after the engine's own map, so these two replace any engine entries with the same keys.
  // AddSearch is fed nanoseconds.
  m["searches"] = stats_->Searches();
  m["search_time"] = stats_->SearchTime();
  return m;
}

}  // namespace trovel
