// A composite field: gathers the terms of other fields of the same document (the "_all" field).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/document/field.h"
#include "trovel/document/indexing_options.h"

namespace trovel::document {

// Empty when made; filled only by Compose, which the index writer calls for every other field of
// the document after analysing it. Not safe for two threads at once.
class CompositeField final : public Field {
 public:
  CompositeField(std::string name, bool defaultInclude, std::vector<std::string> include,
                 std::vector<std::string> exclude, IndexingOptions options);

  // Whether a field named `field` is composed: defaultInclude, then true when it is listed as
  // included, then false when it is listed as excluded (exclusion wins).
  bool IncludesField(std::string_view field) const;

  // Merges the analysis of the field named `field` when it is included: adds `length` to the
  // total and every term with its frequency and location references. The locations are shared
  // with `frequencies`, and their Field is set to `field` there too; this field keeps their
  // storage alive. Does nothing for a field that is not included.
  void Compose(std::string_view field, int64_t length,
               const analysis::TokenFrequencies& frequencies);

  // No analysis: the total length and a copy of the composed table (sharing its locations), so
  // it may be called more than once.
  FieldAnalysis Analyze() override;
  // The total length and the composed table itself, leaving the field with an empty one: for a
  // document analysed once and then dropped, such as a bulk load's, where the copy would be
  // the table made a second time.
  FieldAnalysis TakeAnalysis();
  std::span<const uint64_t> ArrayPositions() const override { return {}; }
  const std::string& Name() const override { return name_; }
  uint64_t NumPlainTextBytes() const override { return 0; }
  IndexingOptions Options() const override { return options_; }
  int64_t Size() const override;
  std::string_view Value() const override { return {}; }

  int64_t TotalLength() const { return totalLength_; }
  const analysis::TokenFrequencies& CompositeFrequencies() const { return compositeFrequencies_; }

 private:
  std::string name_;
  std::unordered_set<std::string, analysis::detail::StringHash, analysis::detail::StringEq>
      includedFields_;
  std::unordered_set<std::string, analysis::detail::StringHash, analysis::detail::StringEq>
      excludedFields_;
  bool defaultInclude_ = false;
  IndexingOptions options_;
  int64_t totalLength_ = 0;
  analysis::TokenFrequencies compositeFrequencies_;
};

// Includes every field but those in `exclude`.
std::unique_ptr<CompositeField> NewCompositeField(std::string name, bool defaultInclude,
                                                  std::vector<std::string> include,
                                                  std::vector<std::string> exclude);
std::unique_ptr<CompositeField> NewCompositeFieldWithIndexingOptions(
    std::string name, bool defaultInclude, std::vector<std::string> include,
    std::vector<std::string> exclude, IndexingOptions options);

}  // namespace trovel::document
