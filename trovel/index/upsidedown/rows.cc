/*
 * Turns index rows into store keys and values and parses them back. Every key opens with a prefix
 * byte naming the row type; variable-length parts are either ended by kByteSeparator or run to the
 * end of the key, so a part that has a separator after it must not contain that byte. KeyTo and
 * ValueTo check the buffer, write into it and return the bytes used, while Key and Value allocate
 * for the caller. A back index row lists a document's terms and stored fields, from which the keys
 * of its other rows can be rebuilt without reading them.
 */
#include "trovel/index/upsidedown/rows.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "trovel/base/coding.h"

namespace trovel::index::upsidedown {

namespace {

Status errEOF() { return Status::Error("EOF"); }
Status errUnexpectedEOF() { return Status::Error("unexpected EOF"); }

Status errShortBuffer(size_t need, size_t have) {
  return Status::Errorf("row buffer too small: need {} bytes, have {}", need, have);
}

inline void putU16(char* p, uint16_t v) { PutFixed16(p, v); }
inline uint16_t getU16(const char* p) { return DecodeFixed16(p); }

inline char* putBytes(char* p, std::string_view b) {
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!b.empty())
    std::memcpy(p, b.data(), b.size());
  return p + b.size();
}

std::string u64List(const std::vector<uint64_t>& v) {
  return fmt::format("[{}]", fmt::join(v, " "));
}

}  // namespace

std::string UpsideDownCouchRow::Key() const {
  // KeySize only has to be large enough: the string is trimmed to what KeyTo reports. A failed
  // encoding gives an empty string, not an error.
  std::string k(KeySize(), '\0');
  auto n = KeyTo(std::span<char>(k.data(), k.size()));
  k.resize(n ? *n : 0);
  return k;
}

std::string UpsideDownCouchRow::Value() const {
  // The trim matters here, since ValueSize may be an upper bound, as it is for term frequency
  // rows.
  std::string v(ValueSize(), '\0');
  auto n = ValueTo(std::span<char>(v.data(), v.size()));
  v.resize(n ? *n : 0);
  return v;
}

// ---- version

Result<size_t> VersionRow::KeyTo(std::span<char> buf) const {
  if (buf.size() < 1)
    return errShortBuffer(1, buf.size());
  buf[0] = kVersionPrefix;
  return size_t{1};
}

Result<size_t> VersionRow::ValueTo(std::span<char> buf) const {
  if (buf.size() < 1)
    return errShortBuffer(1, buf.size());
  buf[0] = static_cast<char>(version);
  return size_t{1};
}

std::string VersionRow::String() const { return fmt::format("Version: {}", version); }

Result<VersionRow> NewVersionRowKV(std::string_view /*key*/, std::string_view value) {
  if (value.empty())
    return errEOF();
  return VersionRow(static_cast<uint8_t>(value[0]));
}

// ---- field

Result<size_t> FieldRow::KeyTo(std::span<char> buf) const {
  if (buf.size() < 3)
    return errShortBuffer(3, buf.size());
  buf[0] = kFieldPrefix;
  putU16(buf.data() + 1, index);
  return size_t{3};
}

Result<size_t> FieldRow::ValueTo(std::span<char> buf) const {
  if (buf.size() < ValueSize())
    return errShortBuffer(ValueSize(), buf.size());
  // The separator ends the name, and NewFieldRowKV cuts at the first one it finds, so a name
  // holding that byte would come back shortened.
  char* p = putBytes(buf.data(), name);
  *p = kByteSeparator;
  return ValueSize();
}

std::string FieldRow::String() const { return fmt::format("Field: {} Name: {}", index, name); }

Result<FieldRow> NewFieldRowKV(std::string_view key, std::string_view value) {
  // An absent field index is "EOF", while a two-byte key, which holds only half of the index, is
  // "unexpected EOF".
  if (key.size() < 2)
    return errEOF();
  if (key.size() < 3)
    return errUnexpectedEOF();
  const size_t sep = value.find(kByteSeparator);
  if (sep == std::string_view::npos)
    return errEOF();
  return FieldRow(getU16(key.data() + 1), std::string(value.substr(0, sep)));
}

// ---- dictionary

size_t DictionaryRowKeyTo(char* buf, uint16_t field, std::string_view term) {
  // Does no bounds check: `buf` needs term.size() + 3 bytes, 6 for the term "cat". The term runs
  // to the end of the key, so no separator follows it.
  buf[0] = kDictionaryPrefix;
  putU16(buf + 1, field);
  putBytes(buf + 3, term);
  return term.size() + 3;
}

Result<size_t> DictionaryRow::KeyTo(std::span<char> buf) const {
  if (buf.size() < KeySize())
    return errShortBuffer(KeySize(), buf.size());
  return DictionaryRowKeyTo(buf.data(), field, term);
}

Result<size_t> DictionaryRow::ValueTo(std::span<char> buf) const {
  if (buf.size() < UvarintSize(count))
    return errShortBuffer(UvarintSize(count), buf.size());
  return PutUvarint(buf.data(), count);
}

std::string DictionaryRow::String() const {
  return fmt::format("Dictionary Term: `{}` Field: {} Count: {} ", term, field, count);
}

Result<uint64_t> dictionaryRowParseV(std::string_view value) {
  uint64_t count = 0;
  const int n = Uvarint(value, &count);
  // Zero means the bytes ran out inside the number, a negative result that it overflows 64 bits.
  // Bytes after a valid count are ignored.
  if (n <= 0)
    return Status::Errorf("DictionaryRow parse Uvarint error, nread: {}", n);
  return count;
}

// ---- term frequency

std::string TermVector::String() const {
  // Positions 1 and 16 print as "[]uint64{0x1, 0x10}", and an empty list as "[]uint64{}".
  std::string ap = arrayPositions.empty() ? std::string("[]uint64{}") : std::string("[]uint64{");
  if (!arrayPositions.empty()) {
    for (size_t i = 0; i < arrayPositions.size(); ++i)
      ap += fmt::format("{}0x{:x}", i ? ", " : "", arrayPositions[i]);
    ap += '}';
  }
  return fmt::format("Field: {} Pos: {} Start: {} End {} ArrayPositions: {}", field, pos, start,
                     end, ap);
}

size_t TermFrequencyRowKeyTo(char* buf, uint16_t field, std::string_view term,
                             std::string_view doc) {
  // `buf` must hold term.size() + doc.size() + 4 bytes: 9 for term "cat" and document "d1". The
  // postings of one term in one field share everything up to the separator, which also keeps "cat"
  // apart from "cats" in a prefix scan.
  buf[0] = kTermFrequencyPrefix;
  putU16(buf + 1, field);
  char* p = putBytes(buf + 3, term);
  *p++ = kByteSeparator;
  p = putBytes(p, doc);
  return static_cast<size_t>(p - buf);
}

Result<size_t> TermFrequencyRow::KeyTo(std::span<char> buf) const {
  if (buf.size() < KeySize())
    return errShortBuffer(KeySize(), buf.size());
  return TermFrequencyRowKeyTo(buf.data(), field, term, doc);
}

size_t TermFrequencyRow::DictionaryRowKeyTo(char* buf) const {
  return upsidedown::DictionaryRowKeyTo(buf, field, term);
}

size_t TermFrequencyRow::ValueSize() const {
  // An upper bound, not the exact size. A 64-bit varint takes at most 10 bytes, so frequency and
  // norm need 20, the five numbers of a vector 50, and each array position 10. One vector with two
  // positions gives 20 + 50 + 20 = 90.
  size_t n = 20;
  if (hasVectors) {
    for (const TermVector& v : vectors) n += 50 + 10 * v.arrayPositions.size();
  }
  return n;
}

Result<size_t> TermFrequencyRow::ValueTo(std::span<char> buf) const {
  const size_t need = ValueSize();
  if (buf.size() < need)
    return errShortBuffer(need, buf.size());
  char* p = buf.data();
  p += PutUvarint(p, freq);
  // The norm travels as its raw float bits, so parseV restores it exactly. 1.0f has the bits
  // 0x3F800000 and takes 5 bytes as a varint.
  p += PutUvarint(p, std::bit_cast<uint32_t>(norm));
  if (hasVectors) {
    // No vector count is written; the parser reads vectors until the value ends. Array positions
    // do need their count, because another vector may follow them.
    for (const TermVector& v : vectors) {
      p += PutUvarint(p, v.field);
      p += PutUvarint(p, v.pos);
      p += PutUvarint(p, v.start);
      p += PutUvarint(p, v.end);
      p += PutUvarint(p, v.arrayPositions.size());
      for (uint64_t a : v.arrayPositions) p += PutUvarint(p, a);
    }
  }
  return static_cast<size_t>(p - buf.data());
}

std::string TermFrequencyRow::String() const {
  std::string vs = "[";
  if (hasVectors) {
    for (size_t i = 0; i < vectors.size(); ++i) {
      if (i)
        vs += ' ';
      vs += vectors[i].String();
    }
  }
  vs += ']';
  return fmt::format("Term: `{}` Field: {} DocId: `{}` Frequency: {} Norm: {:f} Vectors: {}", term,
                     field, doc, freq, norm, vs);
}

Status TermFrequencyRow::parseK(std::string_view key) {
  if (key.size() < 3)
    return Status::Error("invalid term frequency key, no valid field");
  field = getU16(key.data() + 1);
  // The search starts after the two field bytes, either of which may equal the separator. The
  // first match ends the term, and all that follows is the document ID.
  const size_t sep = key.find(kByteSeparator, 3);
  if (sep == std::string_view::npos)
    return Status::Error("invalid term frequency key, no byte separator terminating term");
  term.assign(key.data() + 3, sep - 3);
  if (key.size() - sep - 1 < 1)
    return Status::Error("invalid term frequency key, empty docid");
  doc.assign(key.data() + sep + 1, key.size() - sep - 1);
  return Status();
}

Result<std::string_view> termFrequencyRowKeyDoc(std::string_view key, size_t termLen) {
  // Finds the ID by arithmetic instead of a search: for a three-byte term it starts at offset 7.
  // The caller must know that the key belongs to a term of this length, as prefix, field and term
  // are not compared. The returned view points into `key` and lives no longer than its bytes.
  const size_t docStart = 3 + termLen + 1;
  if (key.size() <= docStart)
    return Status::Error("invalid term frequency key, empty docid");
  return key.substr(docStart);
}

Status TermFrequencyRow::parseKDoc(std::string_view key, size_t termLen) {
  auto d = termFrequencyRowKeyDoc(key, termLen);
  if (!d)
    return d.status();
  // Only `doc` changes; `field` and `term` keep their values, which suits a scan that stays within
  // one term.
  doc.assign(d->data(), d->size());
  return Status();
}

Status TermFrequencyRow::parseV(std::string_view value, bool includeTermVectors) {
  int n = Uvarint(value, &freq);
  if (n <= 0)
    return Status::Error("invalid term frequency value, invalid frequency");
  value.remove_prefix(static_cast<size_t>(n));
  uint64_t normBits = 0;
  n = Uvarint(value, &normBits);
  if (n <= 0)
    return Status::Error("invalid term frequency value, no norm");
  value.remove_prefix(static_cast<size_t>(n));
  // Only the low 32 bits of the decoded number are used, matching the 32-bit pattern ValueTo
  // writes.
  norm = std::bit_cast<float>(static_cast<uint32_t>(normBits));
  // Records past `used` keep their array-position storage for the next parse.
  size_t used = 0;
  hasVectors = includeTermVectors;
  // Without vectors the rest of the value is left undecoded, so damage there goes unreported.
  if (!includeTermVectors) {
    vectors.clear();
    return Status();
  }
  // Consumes bytes only when a whole number was read.
  auto next = [&value](uint64_t* v) {
    const int r = Uvarint(value, v);
    if (r > 0)
      value.remove_prefix(static_cast<size_t>(r));
    return r > 0;
  };
  Status st;
  while (!value.empty()) {
    uint64_t f = 0;
    if (!next(&f)) {
      st = Status::Error("invalid term frequency value, vector field invalid");
      break;
    }
    // Records left from an earlier parse into the same row are overwritten first, and clearing
    // their array positions below keeps the allocated storage.
    if (used == vectors.size())
      vectors.emplace_back();
    TermVector& tv = vectors[used++];
    tv.field = static_cast<uint16_t>(f);
    if (!next(&tv.pos)) {
      st = Status::Error("invalid term frequency value, vector contains no position");
      break;
    }
    if (!next(&tv.start)) {
      st = Status::Error("invalid term frequency value, vector contains no start");
      break;
    }
    if (!next(&tv.end)) {
      st = Status::Error("invalid term frequency value, vector contains no end");
      break;
    }
    uint64_t apLen = 0;
    if (!next(&apLen)) {
      st = Status::Error("invalid term frequency value, vector contains no arrayPositionLen");
      break;
    }
    tv.arrayPositions.clear();
    // Positions are added one at a time and nothing is reserved from apLen, so a corrupt count
    // fails at the first missing position instead of causing a huge allocation.
    for (uint64_t i = 0; i < apLen; ++i) {
      uint64_t a = 0;
      if (!next(&a)) {
        st = Status::Errorf(
            "invalid term frequency value, vector contains no arrayPosition of index {}", i);
        break;
      }
      tv.arrayPositions.push_back(a);
    }
    // The break above leaves only the position loop; this one ends the parse.
    if (!st.ok())
      break;
  }
  // Drops leftovers when the previous parse had more vectors. After an error the last record may
  // be half filled, so the row's vectors count only if the status is ok.
  vectors.resize(used);
  return st;
}

Result<TermFrequencyRow> NewTermFrequencyRowK(std::string_view key) {
  // Only the key is parsed, so frequency, norm and vectors keep their default values.
  TermFrequencyRow row;
  TROVEL_RETURN_IF_ERROR(row.parseK(key));
  return row;
}

Result<TermFrequencyRow> NewTermFrequencyRowKV(std::string_view key, std::string_view value) {
  TermFrequencyRow row;
  TROVEL_RETURN_IF_ERROR(row.parseK(key));
  // Asks for vectors, so hasVectors is set even when the value contains none.
  TROVEL_RETURN_IF_ERROR(row.parseV(value, true));
  return row;
}

// ---- back index

size_t BackIndexRowKeyTo(char* buf, std::string_view doc) {
  buf[0] = kBackIndexPrefix;
  putBytes(buf + 1, doc);
  return doc.size() + 1;
}

Result<size_t> BackIndexRow::KeyTo(std::span<char> buf) const {
  if (buf.size() < KeySize())
    return errShortBuffer(KeySize(), buf.size());
  return BackIndexRowKeyTo(buf.data(), doc);
}

size_t BackIndexRow::ValueSize() const { return EncodedSize(termsEntries, storedEntries); }

Result<size_t> BackIndexRow::ValueTo(std::span<char> buf) const {
  return EncodeBackIndexRowValue(termsEntries, storedEntries, {}, buf);
}

std::string BackIndexRow::String() const {
  std::string te = "[";
  for (size_t i = 0; i < termsEntries.size(); ++i) {
    const BackIndexTermsEntry& e = termsEntries[i];
    te += fmt::format("{}{{{} [{}]}}", i ? " " : "", e.Field.value_or(0), fmt::join(e.Terms, " "));
  }
  te += ']';
  std::string se = "[";
  for (size_t i = 0; i < storedEntries.size(); ++i) {
    const BackIndexStoreEntry& e = storedEntries[i];
    se += fmt::format("{}{{{} {}}}", i ? " " : "", e.Field.value_or(0), u64List(e.ArrayPositions));
  }
  se += ']';
  return fmt::format("Backindex DocId: `{}` Terms Entries: {}, Stored Entries: {}", doc, te, se);
}

std::vector<std::string> BackIndexRow::AllTermKeys() const {
  std::vector<std::string> keys;
  size_t n = 0;
  // Counts the terms first, so the vector does not have to reallocate while the keys are added.
  for (const BackIndexTermsEntry& e : termsEntries) n += e.Terms.size();
  keys.reserve(n);
  for (const BackIndexTermsEntry& e : termsEntries) {
    const uint16_t field = static_cast<uint16_t>(e.Field.value_or(0));
    for (const std::string& t : e.Terms) {
      // The 4 extra bytes are the prefix, the two field bytes and the separator. The result must
      // match TermFrequencyRow::Key byte for byte to address the same row.
      std::string& k = keys.emplace_back(t.size() + doc.size() + 4, '\0');
      TermFrequencyRowKeyTo(k.data(), field, t, doc);
    }
  }
  return keys;
}

std::vector<std::string> BackIndexRow::AllStoredKeys() const {
  std::vector<std::string> keys;
  keys.reserve(storedEntries.size());
  for (const BackIndexStoreEntry& e : storedEntries) {
    // Type 0 and the empty value are placeholders, since neither is part of a stored row's key.
    StoredRow row(doc, static_cast<uint16_t>(e.Field.value_or(0)), e.ArrayPositions, 0, {});
    keys.push_back(row.Key());
  }
  return keys;
}

Result<BackIndexRow> NewBackIndexRowKV(std::string_view key, std::string_view value) {
  if (key.empty())
    return errEOF();
  std::string_view doc = key.substr(1);
  // KeyTo writes no separator, so the ID is normally all that follows the prefix. If one is
  // present the ID ends there.
  const size_t sep = doc.find(kByteSeparator);
  if (sep == std::string_view::npos) {
    if (doc.empty()) {
      std::string hex;
      for (size_t i = 0; i < key.size(); ++i)
        hex += fmt::format("{}{:02x}", i ? " " : "", static_cast<uint8_t>(key[i]));
      return Status::Errorf("invalid doc length 0 - {}", hex);
    }
  } else {
    doc = doc.substr(0, sep);
  }
  BackIndexRowValue v;
  TROVEL_RETURN_IF_ERROR(DecodeBackIndexRowValue(value, &v));
  return BackIndexRow(std::string(doc), std::move(v.TermsEntries), std::move(v.StoredEntries));
}

// ---- stored

Result<size_t> StoredRow::KeyTo(std::span<char> buf) const {
  if (buf.size() < KeySize())
    return errShortBuffer(KeySize(), buf.size());
  char* p = buf.data();
  *p++ = kStoredPrefix;
  p = putBytes(p, doc);
  *p++ = kByteSeparator;
  putU16(p, field);
  p += 2;
  // Positions close the key without a count, since its end delimits them. Document "d1" with
  // positions 1 and 300 takes 1 + 2 + 1 + 2 + 1 + 2 = 9 bytes.
  for (uint64_t a : arrayPositions) p += PutUvarint(p, a);
  return static_cast<size_t>(p - buf.data());
}

Result<size_t> StoredRow::ValueTo(std::span<char> buf) const {
  if (buf.size() < ValueSize())
    return errShortBuffer(ValueSize(), buf.size());
  // The type byte leads and the raw value fills the rest, so no length is stored.
  buf[0] = typ;
  putBytes(buf.data() + 1, value);
  return ValueSize();
}

std::string StoredRow::String() const {
  return fmt::format("Document: {} Field {}, Array Positions: {}, Type: {} Value: {}", doc, field,
                     u64List(arrayPositions), std::string_view(&typ, 1), value);
}

std::string StoredRow::ScanPrefixForDoc(std::string_view doc) {
  // Must stay equal to the start of what StoredRow::KeyTo writes. The closing separator stops a
  // scan for "doc1" from also matching "doc10".
  std::string k;
  k.reserve(doc.size() + 2);
  k += kStoredPrefix;
  k += doc;
  k += kByteSeparator;
  return k;
}

Result<StoredRow> NewStoredRowK(std::string_view key) {
  if (key.empty())
    return errEOF();
  std::string_view rest = key.substr(1);
  // Looks for the first separator only, because the field and position bytes behind it may hold
  // the same value.
  const size_t sep = rest.find(kByteSeparator);
  if (sep == 0)
    return Status::Error("invalid doc length 0");
  if (sep == std::string_view::npos)
    return rest.empty() ? Status::Error("invalid doc length 0") : errEOF();
  StoredRow row;
  row.doc.assign(rest.data(), sep);
  rest.remove_prefix(sep + 1);
  if (rest.empty())
    return errEOF();
  if (rest.size() < 2)
    return errUnexpectedEOF();
  row.field = getU16(rest.data());
  rest.remove_prefix(2);
  // Each varint is one array position, up to the end of the key; no bytes left means the field is
  // stored without positions.
  while (!rest.empty()) {
    uint64_t a = 0;
    const int n = Uvarint(rest, &a);
    if (n == 0)
      return errUnexpectedEOF();
    if (n < 0)
      return Status::Error("varint overflows a 64-bit integer");
    row.arrayPositions.push_back(a);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return row;
}

Result<StoredRow> NewStoredRowKV(std::string_view key, std::string_view value) {
  TROVEL_ASSIGN_OR_RETURN(StoredRow row, NewStoredRowK(key));
  // The type byte is required, but a value of that byte alone is valid and gives an empty field
  // value.
  if (value.empty())
    return Status::Error("invalid stored row value, no type");
  row.typ = value[0];
  row.value.assign(value.data() + 1, value.size() - 1);
  return row;
}

// ---- internal

Result<size_t> InternalRow::KeyTo(std::span<char> buf) const {
  if (buf.size() < KeySize())
    return errShortBuffer(KeySize(), buf.size());
  buf[0] = kInternalPrefix;
  putBytes(buf.data() + 1, key);
  return KeySize();
}

Result<size_t> InternalRow::ValueTo(std::span<char> buf) const {
  // The value is written as it is, with no type or length, so an empty one needs no buffer space
  // and encodes to zero bytes.
  if (buf.size() < val.size())
    return errShortBuffer(val.size(), buf.size());
  putBytes(buf.data(), val);
  return val.size();
}

std::string InternalRow::String() const {
  return fmt::format("InternalStore - Key: {} Val: {}", key, val);
}

}  // namespace trovel::index::upsidedown
