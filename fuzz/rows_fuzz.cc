// The row parsers of the "upside_down" index on arbitrary bytes, as a damaged or foreign store
// would hand them over. The first byte picks the parser, the second splits the rest into key
// and value. Key and value each get a heap copy of exactly their size, so a parser reading one
// byte past either is reported by the address sanitizer.
//
// Whenever a parse succeeds, the parsed row is encoded again (Key() and Value()) and parsed
// again, which must give the same row; a row built from parsed fields must encode to a value that
// fits its ValueSize, and the encoding is a fixed point (encode, parse, encode gives the same
// bytes).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trovel/index/upsidedown/rows.h"

namespace {

namespace ud = trovel::index::upsidedown;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "rows property violated: %s\n", what);
    std::abort();
  }
}

// A heap copy of exactly the view's size.
class Exact {
 public:
  explicit Exact(std::string_view in) : size_(in.size()), bytes_(new char[in.size()]) {
    if (size_)
      std::memcpy(bytes_.get(), in.data(), size_);
  }
  std::string_view view() const { return std::string_view(bytes_.get(), size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// Encodings checked against the sizes the row promises.
std::string keyOf(const ud::UpsideDownCouchRow& row) {
  std::string k = row.Key();
  require(k.size() <= row.KeySize(), "key fits KeySize");
  return k;
}
std::string valueOf(const ud::UpsideDownCouchRow& row) {
  std::string v = row.Value();
  require(v.size() <= row.ValueSize(), "value fits ValueSize");
  return v;
}

bool sameTermFrequency(const ud::TermFrequencyRow& a, const ud::TermFrequencyRow& b) {
  // The norm is compared by its bits: a NaN read from bytes must come back as the same NaN.
  return a.term == b.term && a.doc == b.doc && a.field == b.field && a.freq == b.freq &&
         std::bit_cast<uint32_t>(a.norm) == std::bit_cast<uint32_t>(b.norm) &&
         a.hasVectors == b.hasVectors && a.vectors == b.vectors;
}

bool sameStored(const ud::StoredRow& a, const ud::StoredRow& b) {
  return a.doc == b.doc && a.field == b.field && a.arrayPositions == b.arrayPositions &&
         a.typ == b.typ && a.value == b.value;
}

void fuzzVersion(std::string_view key, std::string_view value) {
  auto row = ud::NewVersionRowKV(key, value);
  require(row.ok() == !value.empty(), "a version row needs exactly a value byte");
  if (!row)
    return;
  require(row->version == static_cast<uint8_t>(value[0]), "version is the first value byte");
  require(keyOf(*row) == "v", "version key");
  auto again = ud::NewVersionRowKV(keyOf(*row), valueOf(*row));
  require(again && again->version == row->version, "version row parses back");
}

void fuzzField(std::string_view key, std::string_view value) {
  auto row = ud::NewFieldRowKV(key, value);
  if (!row)
    return;
  require(row->name.find(ud::kByteSeparator) == std::string::npos, "field name stops at 0xff");
  const std::string k = keyOf(*row), v = valueOf(*row);
  require(k.size() == 3 && k[0] == ud::kFieldPrefix, "field key is prefix and index");
  require(k.substr(1) == key.substr(1, 2), "field index bytes kept");
  auto again = ud::NewFieldRowKV(Exact(k).view(), Exact(v).view());
  require(again && again->index == row->index && again->name == row->name, "field row parses back");
}

void fuzzDictionary(std::string_view value) {
  auto count = ud::dictionaryRowParseV(value);
  if (!count)
    return;
  ud::DictionaryRow row("t", 1, *count);
  const std::string v = valueOf(row);
  auto again = ud::dictionaryRowParseV(Exact(v).view());
  require(again && *again == *count, "dictionary count parses back");
}

void fuzzTermFrequency(std::string_view key, std::string_view value, bool vectors) {
  ud::TermFrequencyRow row;
  if (!row.parseK(key).ok())
    return;
  require(key.size() >= 3, "a parsed term frequency key has prefix and field");
  require(row.term.find(ud::kByteSeparator) == std::string::npos, "term stops at 0xff");
  require(!row.doc.empty(), "a parsed term frequency key has a document ID");
  // The document ID read when the term's length is known is the same one.
  auto doc = ud::termFrequencyRowKeyDoc(key, row.term.size());
  require(doc && *doc == row.doc, "termFrequencyRowKeyDoc agrees with parseK");

  if (!row.parseV(value, vectors).ok())
    return;
  require(row.hasVectors == vectors, "hasVectors follows the request");
  const std::string k = keyOf(row), v = valueOf(row);
  ud::TermFrequencyRow again;
  require(again.parseK(Exact(k).view()).ok(), "term frequency key parses back");
  require(again.parseV(Exact(v).view(), vectors).ok(), "term frequency value parses back");
  require(sameTermFrequency(row, again), "term frequency row parses back to itself");
  require(valueOf(again) == v, "term frequency value encoding is a fixed point");

  // A reused record (parseV keeps vector storage) parses the same as a fresh one.
  ud::TermFrequencyRow reused = again;
  require(reused.parseV(Exact(v).view(), vectors).ok() && sameTermFrequency(reused, row),
          "term frequency value parses the same into a reused record");
  auto viaKV = ud::NewTermFrequencyRowKV(Exact(k).view(), Exact(v).view());
  require(viaKV.ok(), "NewTermFrequencyRowKV accepts an encoded row");
}

void fuzzStored(std::string_view key, std::string_view value) {
  auto rowK = ud::NewStoredRowK(key);
  auto row = ud::NewStoredRowKV(key, value);
  require(row.ok() == (rowK.ok() && !value.empty()),
          "a stored row value needs a type byte, the key parses alone");
  if (!rowK)
    return;
  require(!rowK->doc.empty(), "a parsed stored key has a document ID");
  require(rowK->doc.find(ud::kByteSeparator) == std::string::npos, "stored doc stops at 0xff");
  if (!row)
    return;
  const std::string k = keyOf(*row), v = valueOf(*row);
  auto again = ud::NewStoredRowKV(Exact(k).view(), Exact(v).view());
  require(again.ok(), "stored row parses back");
  require(sameStored(*row, *again), "stored row parses back to itself");
  require(keyOf(*again) == k && valueOf(*again) == v, "stored encoding is a fixed point");
  require(k.starts_with(ud::StoredRow::ScanPrefixForDoc(row->doc)),
          "stored key starts with its document's scan prefix");
}

void fuzzBackIndex(std::string_view key, std::string_view value) {
  auto row = ud::NewBackIndexRowKV(key, value);
  if (!row)
    return;
  require(row->doc.find(ud::kByteSeparator) == std::string::npos, "back index doc stops at 0xff");
  for (const auto& e : row->termsEntries) require(e.Field.has_value(), "terms entry has a field");
  for (const auto& e : row->storedEntries) require(e.Field.has_value(), "store entry has a field");
  const std::string k = keyOf(*row), v = valueOf(*row);
  require(v.size() == row->ValueSize(), "back index value is exactly ValueSize");
  auto again = ud::NewBackIndexRowKV(Exact(k).view(), Exact(v).view());
  if (row->doc.empty()) {
    // A key of the prefix and a separator gives an empty document ID; its re-encoding is the
    // prefix alone, which the parser rejects ("invalid doc length 0").
    require(!again, "a key of the prefix alone is rejected");
    return;
  }
  require(again.ok(), "back index row parses back");
  require(again->doc == row->doc && again->termsEntries == row->termsEntries &&
              again->storedEntries == row->storedEntries,
          "back index row parses back to itself");
  require(valueOf(*again) == v, "back index value encoding is a fixed point");

  // The keys it names are rows of the same document, entry by entry, term by term.
  const std::vector<std::string> termKeys = row->AllTermKeys();
  size_t i = 0;
  for (const auto& e : row->termsEntries) {
    for (const std::string& term : e.Terms) {
      require(i < termKeys.size(), "one term key per term");
      auto tf = ud::NewTermFrequencyRowK(termKeys[i++]);
      // A term holding 0xff cannot be told apart from its key's separator; others parse back.
      if (term.find(ud::kByteSeparator) != std::string::npos)
        continue;
      require(tf && tf->term == term && tf->doc == row->doc &&
                  tf->field == static_cast<uint16_t>(*e.Field),
              "term key names this term, field and document");
    }
  }
  require(i == termKeys.size(), "one term key per term");
  const std::vector<std::string> storedKeys = row->AllStoredKeys();
  require(storedKeys.size() == row->storedEntries.size(), "one stored key per store entry");
  for (size_t j = 0; j < storedKeys.size(); ++j) {
    const auto& e = row->storedEntries[j];
    auto sr = ud::NewStoredRowK(storedKeys[j]);
    require(sr && sr->doc == row->doc && sr->field == static_cast<uint16_t>(*e.Field) &&
                sr->arrayPositions == e.ArrayPositions,
            "stored key names this entry and document");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const uint8_t which = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t split = std::min<size_t>(data[1], rest.size());
  Exact key(rest.substr(0, split));
  Exact value(rest.substr(split));
  switch (which % 8) {
    case 0:
      fuzzVersion(key.view(), value.view());
      break;
    case 1:
      fuzzField(key.view(), value.view());
      break;
    case 2:
      fuzzDictionary(value.view());
      break;
    case 3:
      fuzzTermFrequency(key.view(), value.view(), /*vectors=*/false);
      break;
    case 4:
      fuzzTermFrequency(key.view(), value.view(), /*vectors=*/true);
      break;
    case 5:
      fuzzStored(key.view(), value.view());
      break;
    case 6:
      fuzzBackIndex(key.view(), value.view());
      break;
    case 7: {
      // Every parser on the same bytes: none may read out of bounds.
      (void)ud::NewVersionRowKV(key.view(), value.view());
      (void)ud::NewFieldRowKV(key.view(), value.view());
      (void)ud::dictionaryRowParseV(value.view());
      (void)ud::NewTermFrequencyRowK(key.view());
      (void)ud::NewTermFrequencyRowKV(key.view(), value.view());
      (void)ud::termFrequencyRowKeyDoc(key.view(), data[1] % 16);
      (void)ud::NewStoredRowK(key.view());
      (void)ud::NewStoredRowKV(key.view(), value.view());
      (void)ud::NewBackIndexRowKV(key.view(), value.view());
      break;
    }
  }
  return 0;
}
