/*
 * Sorts added fields into ordinary and composite lists, which the byte and memory totals then walk
 * separately.
 */
#include "trovel/document/document.h"

#include <utility>

namespace trovel::document {

Document& Document::AddField(std::unique_ptr<Field> field) {
  if (field == nullptr)
    return *this;
  if (auto* composite = dynamic_cast<CompositeField*>(field.get())) {
    // `field` still owns the object until release() below, so if growing the list throws, the
    // composite is freed, not leaked.
    CompositeFields.emplace_back(composite);
    (void)field.release();  // owned by CompositeFields now
  } else {
    Fields.push_back(std::move(field));
  }
  return *this;
}

Document& Document::AddField(std::unique_ptr<CompositeField> field) {
  if (field != nullptr)
    CompositeFields.push_back(std::move(field));
  return *this;
}

uint64_t Document::NumPlainTextBytes() const {
  uint64_t rv = 0;
  for (const auto& f : Fields) rv += f->NumPlainTextBytes();
  // A composite's own count is not asked for: one 10-byte field under one including composite
  // gives 10 + 10 = 20.
  for (const auto& c : CompositeFields) {
    for (const auto& f : Fields) {
      if (c->IncludesField(f->Name()))
        rv += f->NumPlainTextBytes();
    }
  }
  return rv;
}

int64_t Document::Size() const {
  int64_t rv = static_cast<int64_t>(sizeof(Document) + ID.size());
  for (const auto& f : Fields) rv += f->Size();
  for (const auto& c : CompositeFields) rv += c->Size();
  return rv;
}

}  // namespace trovel::document
