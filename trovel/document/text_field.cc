/*
 * Holds one text value and turns it into term frequencies, either as a single token or through the
 * analyzer. The factory functions all end in NewTextFieldCustom, which receives default options or
 * a null analyzer where the caller named none. Analysing an unstored field may rewrite value_, so
 * later reads of the value, and a second analysis, see the changed bytes.
 */
#include "trovel/document/text_field.h"

#include <utility>

namespace trovel::document {

// The byte count is read from value_, not from the moved-from parameter. This relies on value_
// being declared before numPlainTextBytes_, as members are initialised in declaration order.
TextField::TextField(std::string name, std::vector<uint64_t> arrayPositions, std::string value,
                     IndexingOptions options, std::shared_ptr<const analysis::Analyzer> analyzer)
    : name_(std::move(name)),
      arrayPositions_(std::move(arrayPositions)),
      options_(options),
      analyzer_(std::move(analyzer)),
      value_(std::move(value)),
      numPlainTextBytes_(value_.size()) {}

FieldAnalysis TextField::Analyze() {
  bool termVectors = options_.IncludeTermVectors();
  // An analyzer without a Tokenizer is treated like no analyzer.
  if (analyzer_ == nullptr || analyzer_->Tokenizer == nullptr) {
    analysis::TokenStream tokens;
    analysis::Token t;
    t.Start = 0;
    t.End = static_cast<int64_t>(value_.size());
    // Points straight into value_ without a copy. An empty value still yields one token, with an
    // empty term, and a field length of 1.
    t.Term = std::span<char>(value_.data(), value_.size());
    t.Position = 1;
    t.Type = analysis::TokenType::kAlphaNumeric;
    tokens.Append(t);
    return FieldAnalysis{1, analysis::TokenFrequency(tokens, arrayPositions_, termVectors)};
  }
  // The frequencies copy the term bytes, so the copy only has to live through this call.
  std::string copy;
  std::span<char> input(value_.data(), value_.size());
  if (options_.IsStored()) {
    copy = value_;
    input = std::span<char>(copy.data(), copy.size());
  }
  analysis::TokenStream tokens = analyzer_->Analyze(input);
  // The field length is the number of tokens the analyzer returned, not a count of bytes.
  auto length = static_cast<int64_t>(tokens.size());
  return FieldAnalysis{length, analysis::TokenFrequency(tokens, arrayPositions_, termVectors)};
}

// An estimate that leaves out the shared analyzer and spare capacity. A 5-byte name, an 11-byte
// value and two array positions add 5 + 11 + 16 = 32 to the object's own size.
int64_t TextField::Size() const {
  return static_cast<int64_t>(sizeof(TextField) + name_.size() + value_.size() +
                              8 * arrayPositions_.size());
}

std::unique_ptr<TextField> NewTextField(std::string name, std::vector<uint64_t> arrayPositions,
                                        std::string value) {
  return NewTextFieldCustom(std::move(name), std::move(arrayPositions), std::move(value),
                            DefaultTextIndexingOptions, nullptr);
}

std::unique_ptr<TextField> NewTextFieldWithIndexingOptions(std::string name,
                                                           std::vector<uint64_t> arrayPositions,
                                                           std::string value,
                                                           IndexingOptions options) {
  return NewTextFieldCustom(std::move(name), std::move(arrayPositions), std::move(value), options,
                            nullptr);
}

std::unique_ptr<TextField> NewTextFieldWithAnalyzer(
    std::string name, std::vector<uint64_t> arrayPositions, std::string value,
    std::shared_ptr<const analysis::Analyzer> analyzer) {
  return NewTextFieldCustom(std::move(name), std::move(arrayPositions), std::move(value),
                            DefaultTextIndexingOptions, std::move(analyzer));
}

std::unique_ptr<TextField> NewTextFieldCustom(std::string name,
                                              std::vector<uint64_t> arrayPositions,
                                              std::string value, IndexingOptions options,
                                              std::shared_ptr<const analysis::Analyzer> analyzer) {
  return std::make_unique<TextField>(std::move(name), std::move(arrayPositions), std::move(value),
                                     options, std::move(analyzer));
}

}  // namespace trovel::document
