// A text field: UTF-8 text analysed by a named analyzer, or taken whole as one token.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/analysis/analysis.h"
#include "trovel/document/field.h"
#include "trovel/document/indexing_options.h"

namespace trovel::document {

// One text value of a document. Owned by one thread at a time (see Field).
class TextField final : public Field {
 public:
  // `analyzer` may be null: the whole value then becomes a single token.
  TextField(std::string name, std::vector<uint64_t> arrayPositions, std::string value,
            IndexingOptions options, std::shared_ptr<const analysis::Analyzer> analyzer);

  // With an analyzer: a stored value is copied first and the copy analysed (filters rewrite
  // token bytes in place and the stored value must stay as given); an unstored value is
  // analysed in its own bytes. Without: one token of the whole value, type alphanumeric.
  // Term vectors are kept exactly when OptionTermVectors is set.
  FieldAnalysis Analyze() override;
  std::span<const uint64_t> ArrayPositions() const override { return arrayPositions_; }
  const std::string& Name() const override { return name_; }
  uint64_t NumPlainTextBytes() const override { return numPlainTextBytes_; }
  IndexingOptions Options() const override { return options_; }
  int64_t Size() const override;
  std::string_view Value() const override { return value_; }

  const std::shared_ptr<const analysis::Analyzer>& Analyzer() const { return analyzer_; }
  // Sets the analyzer used by later Analyze calls (null: whole value as one token).
  void SetAnalyzer(std::shared_ptr<const analysis::Analyzer> analyzer) {
    analyzer_ = std::move(analyzer);
  }

 private:
  std::string name_;
  std::vector<uint64_t> arrayPositions_;
  IndexingOptions options_;
  std::shared_ptr<const analysis::Analyzer> analyzer_;
  std::string value_;
  uint64_t numPlainTextBytes_ = 0;
};

// A text field with the default options (indexed, doc values: 9) and no analyzer; this is how
// the index reader rebuilds a stored text field from its raw value.
std::unique_ptr<TextField> NewTextField(std::string name, std::vector<uint64_t> arrayPositions,
                                        std::string value);
std::unique_ptr<TextField> NewTextFieldWithIndexingOptions(std::string name,
                                                           std::vector<uint64_t> arrayPositions,
                                                           std::string value,
                                                           IndexingOptions options);
std::unique_ptr<TextField> NewTextFieldWithAnalyzer(
    std::string name, std::vector<uint64_t> arrayPositions, std::string value,
    std::shared_ptr<const analysis::Analyzer> analyzer);
std::unique_ptr<TextField> NewTextFieldCustom(std::string name,
                                              std::vector<uint64_t> arrayPositions,
                                              std::string value, IndexingOptions options,
                                              std::shared_ptr<const analysis::Analyzer> analyzer);

}  // namespace trovel::document
