// The writer side of an index type: what the engine facade opens, updates and reads through,
// and the row and analysis-result types an index hands between its analysis and its writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/base/config_map.h"
#include "trovel/base/status.h"
#include "trovel/index/index_reader.h"

namespace trovel::index {

// One key-value row of a row-oriented index. KeySize/ValueSize give the bytes the row needs at
// most; KeyTo/ValueTo write into the caller's buffer (at least that large) and return the bytes
// actually written, which may be fewer: callers advance by what was written.
class IndexRow {
 public:
  virtual ~IndexRow() = default;

  // Fresh key bytes.
  virtual std::string Key() const = 0;
  virtual size_t KeySize() const = 0;
  virtual Result<size_t> KeyTo(std::span<char> buf) const = 0;
  // Fresh value bytes.
  virtual std::string Value() const = 0;
  virtual size_t ValueSize() const = 0;
  virtual Result<size_t> ValueTo(std::span<char> buf) const = 0;
};

// What analysing one document gives its index's writer.
struct AnalysisResult {
  std::string DocID;
  // The document's rows in the order the analysis made them.
  std::vector<std::unique_ptr<IndexRow>> Rows;
};

// Makes document k of a bulk load in place: `doc` starts with an empty ID and no fields. Called
// on any thread, for different k at once.
using DocumentMaker = std::function<Status(size_t k, document::Document& doc)>;

// The inverted index an index type makes: opened once, updated by any number of threads, read
// through snapshots.
//
// Thread safety: Update, SetInternal, Reader and StatsMap may be called from any thread at once;
// Open and Close from one thread, before and after every other call.
class InvertedIndex {
 public:
  InvertedIndex() = default;
  InvertedIndex(const InvertedIndex&) = delete;
  InvertedIndex& operator=(const InvertedIndex&) = delete;
  virtual ~InvertedIndex() = default;

  // Turns a document into rows; the analysis workers run it. May change the document's
  // composite fields (they gather the other fields' terms). Uses no lock of the index but the
  // field table's.
  virtual Result<AnalysisResult> Analyze(document::Document& doc) = 0;
  virtual Result<void> Close() = 0;
  // Opens or creates the store.
  virtual Status Open() = 0;
  // A snapshot reader.
  virtual Result<std::unique_ptr<IndexReader>> Reader() = 0;
  // Stores an application value under `key`, beside the documents.
  virtual Status SetInternal(std::string_view key, std::string_view value) = 0;
  // Statistics counters by name (a JSON object).
  virtual ConfigMap StatsMap() const = 0;
  // Indexes `doc` under its ID, replacing whatever that ID held before. `doc` is borrowed for
  // the call and may be changed by the analysis (composite fields).
  virtual Status Update(document::Document& doc) = 0;
  // Indexes `count` documents made by `make`, leaving the index as Update of each in turn, in
  // order, would (a later document of an ID replaces an earlier one); one status per document.
  // Meant for loading many documents at once: an implementation may analyse them side by side
  // and write them in fewer, larger batches.
  virtual std::vector<Status> UpdateBulk(size_t count, const DocumentMaker& make) = 0;
};

}  // namespace trovel::index
