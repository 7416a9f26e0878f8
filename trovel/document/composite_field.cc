/*
 * Collects the analysed terms of other fields into one table and sums their lengths. Compose
 * filters each field through the include and exclude rules and merges what passes; Analyze or
 * TakeAnalysis then hands the result on. Composing must come before TakeAnalysis, which empties
 * the table but keeps the total length, so a later Analyze would return that length with no terms.
 */
#include "trovel/document/composite_field.h"

#include <utility>

namespace trovel::document {

CompositeField::CompositeField(std::string name, bool defaultInclude,
                               std::vector<std::string> include, std::vector<std::string> exclude,
                               IndexingOptions options)
    : name_(std::move(name)), defaultInclude_(defaultInclude), options_(options) {
  // Duplicates within a list collapse; a name given in both lists stays in both, and IncludesField
  // settles the conflict.
  for (auto& f : include) includedFields_.insert(std::move(f));
  for (auto& f : exclude) excludedFields_.insert(std::move(f));
}

bool CompositeField::IncludesField(std::string_view field) const {
  bool rv = defaultInclude_;
  // The lookup takes the string_view directly, without building a std::string. For a field in both
  // lists rv becomes true here and false at the next test.
  if (includedFields_.find(field) != includedFields_.end())
    rv = true;
  if (excludedFields_.find(field) != excludedFields_.end())
    rv = false;
  return rv;
}

void CompositeField::Compose(std::string_view field, int64_t length,
                             const analysis::TokenFrequencies& frequencies) {
  if (!IncludesField(field))
    return;
  totalLength_ += length;
  compositeFrequencies_.MergeAll(field, frequencies);
}

FieldAnalysis CompositeField::Analyze() {
  analysis::TokenFrequencies copy;
  size_t bytes = 0;
  // Entries and term bytes are counted first so that the copy gets its room before the insertions.
  for (const auto& [term, tf] : compositeFrequencies_) bytes += term.size();
  copy.Reserve(compositeFrequencies_.size(), bytes);
  for (const auto& [term, tf] : compositeFrequencies_) {
    analysis::TokenFreq& mine = copy.FindOrInsert(term);
    mine.Locations = tf.Locations;
    mine.frequency = tf.frequency;
  }
  // The copied entries still refer to locations held in the composed table's storage, so the copy
  // has to share that storage to stay usable on its own.
  copy.ShareLocationStorage(compositeFrequencies_);
  return FieldAnalysis{totalLength_, std::move(copy)};
}

FieldAnalysis CompositeField::TakeAnalysis() {
  // The exchange puts a fresh empty table in place, where a plain move could leave the member in
  // an unspecified state.
  return FieldAnalysis{totalLength_, std::exchange(compositeFrequencies_, {})};
}

// Covers the object, its name and the two name lists but not the composed terms, so the figure is
// the same before and after Compose.
int64_t CompositeField::Size() const {
  size_t rv = sizeof(CompositeField) + name_.size();
  for (const auto& f : includedFields_) rv += f.size() + sizeof(std::string) + sizeof(bool);
  for (const auto& f : excludedFields_) rv += f.size() + sizeof(std::string) + sizeof(bool);
  return static_cast<int64_t>(rv);
}

std::unique_ptr<CompositeField> NewCompositeField(std::string name, bool defaultInclude,
                                                  std::vector<std::string> include,
                                                  std::vector<std::string> exclude) {
  return NewCompositeFieldWithIndexingOptions(std::move(name), defaultInclude, std::move(include),
                                              std::move(exclude),
                                              OptionIndexed | OptionTermVectors);
}

std::unique_ptr<CompositeField> NewCompositeFieldWithIndexingOptions(
    std::string name, bool defaultInclude, std::vector<std::string> include,
    std::vector<std::string> exclude, IndexingOptions options) {
  return std::make_unique<CompositeField>(std::move(name), defaultInclude, std::move(include),
                                          std::move(exclude), options);
}

}  // namespace trovel::document
