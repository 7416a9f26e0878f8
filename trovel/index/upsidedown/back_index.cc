/*
 * Reads and writes back index row values in the Protocol Buffers wire format by hand. Decoding
 * runs a Decoder over the row's bytes and gives each nested payload a Decoder of its own, bounded
 * by that payload, so an entry cannot read into its neighbour. Encoding relies on EncodedSize
 * twice, for the one buffer check and for the length before each entry, so the size functions and
 * the writing loops must change together. visitBackIndexRow parses the same layout separately to
 * avoid building entries, so a format change has to be made there as well.
 */
#include "trovel/index/upsidedown/back_index.h"

#include <cstring>

#include "trovel/base/coding.h"

namespace trovel::index::upsidedown {

namespace {

// A tag is a varint holding (field number << 3) | wire type, so these are the values of its low
// three bits.
constexpr uint8_t kWireVarint = 0;
constexpr uint8_t kWireFixed64 = 1;
constexpr uint8_t kWireBytes = 2;
constexpr uint8_t kWireStartGroup = 3;
constexpr uint8_t kWireEndGroup = 4;
constexpr uint8_t kWireFixed32 = 5;

Status errUnexpectedEOF() { return Status::Error("unexpected EOF"); }
Status errIntOverflow() { return Status::Error("proto: integer overflow"); }
Status errInvalidLength() {
  return Status::Error("proto: negative length found during unmarshaling");
}
Status errRequired() { return Status::Error(std::string(kErrRequiredField)); }
Status errWrongWireType(uint8_t wire, std::string_view field) {
  return Status::Errorf("proto: wrong wireType = {} for field {}", wire, field);
}

// A cursor over one message's bytes. Every read checks the end first.
struct Decoder {
  // The next unread byte; it moves only over bytes already checked against `end`.
  const char* p;
  const char* end;

  bool done() const { return p >= end; }

  // Uvarint returns the bytes it used, 0 when the input stops inside the number and a negative
  // count on overflow. On either error `p` stays put.
  Status varint(uint64_t* v) {
    const int n = Uvarint(std::string_view(p, static_cast<size_t>(end - p)), v);
    if (n == 0)
      return errUnexpectedEOF();
    if (n < 0)
      return errIntOverflow();
    p += n;
    return Status();
  }

  // A length-delimited payload.
  Status bytes(std::string_view* out) {
    // The view points into the message, so it lives only as long as the input does. A length of 0
    // is valid and gives an empty view.
    uint64_t len = 0;
    TROVEL_RETURN_IF_ERROR(varint(&len));
    // A length with the top bit set would be negative as a signed 64-bit number, and gets its own
    // error before the range check.
    if (static_cast<int64_t>(len) < 0)
      return errInvalidLength();
    // Compares with the bytes left instead of computing p + len, which could run past the end of
    // the input or wrap for a huge length.
    if (len > static_cast<uint64_t>(end - p))
      return errUnexpectedEOF();
    *out = std::string_view(p, len);
    p += len;
    return Status();
  }

  // Reads a tag; rejects end-group tags and field number 0 as the protocol library does.
  Status tag(std::string_view message, uint64_t* fieldNum, uint8_t* wire) {
    uint64_t t = 0;
    TROVEL_RETURN_IF_ERROR(varint(&t));
    *wire = static_cast<uint8_t>(t & 7);
    // For example the tag byte 0x0a is 10: 10 & 7 gives wire type 2 and 10 >> 3 gives field 1.
    // Narrowing to 32 signed bits can make a large number negative, which the check for num <= 0
    // also catches.
    const int32_t num = static_cast<int32_t>(t >> 3);
    if (*wire == kWireEndGroup)
      return Status::Errorf("proto: {}: wiretype end group for non-group", message);
    if (num <= 0)
      return Status::Errorf("proto: {}: illegal tag {} (wire type {})", message, num, *wire);
    *fieldNum = static_cast<uint64_t>(num);
    return Status();
  }

  // Skips the rest of a field whose tag has been read, including nested groups.
  Status skip(uint8_t wire) {
    // Counts the groups still open. A plain field leaves it at 0 and ends after one turn; a group
    // keeps the loop reading tags and values until its end tag brings the count back to 0. Nesting
    // uses this counter and no recursion, so deep input cannot exhaust the stack.
    int depth = 0;
    for (;;) {
      switch (wire) {
        case kWireVarint: {
          uint64_t v = 0;
          TROVEL_RETURN_IF_ERROR(varint(&v));
          break;
        }
        case kWireFixed64:
          if (end - p < 8)
            return errUnexpectedEOF();
          p += 8;
          break;
        case kWireBytes: {
          std::string_view b;
          TROVEL_RETURN_IF_ERROR(bytes(&b));
          break;
        }
        case kWireStartGroup:
          ++depth;
          break;
        case kWireEndGroup:
          if (depth == 0)
            return Status::Error("proto: unexpected end of group");
          --depth;
          break;
        case kWireFixed32:
          if (end - p < 4)
            return errUnexpectedEOF();
          p += 4;
          break;
        default:
          return Status::Errorf("proto: illegal wireType {}", wire);
      }
      if (depth == 0)
        return Status();
      // Still inside a group, so another tag must follow; running out of input here is an
      // unexpected EOF. This reads a bare varint and not tag(), which would refuse the end-group
      // tag that closes the group.
      uint64_t t = 0;
      TROVEL_RETURN_IF_ERROR(varint(&t));
      wire = static_cast<uint8_t>(t & 7);
    }
  }
};

// Fields may come in any order. `e` is filled as they are read, so on error it keeps whatever came
// before the bad field.
Status decodeTermsEntry(std::string_view in, BackIndexTermsEntry* e) {
  Decoder d{in.data(), in.data() + in.size()};
  while (!d.done()) {
    const char* fieldStart = d.p;
    uint64_t num = 0;
    uint8_t wire = 0;
    TROVEL_RETURN_IF_ERROR(d.tag("BackIndexTermsEntry", &num, &wire));
    if (num == 1) {
      if (wire != kWireVarint)
        return errWrongWireType(wire, "Field");
      uint64_t v = 0;
      TROVEL_RETURN_IF_ERROR(d.varint(&v));
      // A repeated field number overwrites, so the last one wins. Only the low 32 bits are kept:
      // 4294967301 (2^32 + 5) becomes 5.
      e->Field = static_cast<uint32_t>(v);
    } else if (num == 2) {
      if (wire != kWireBytes)
        return errWrongWireType(wire, "Terms");
      std::string_view b;
      TROVEL_RETURN_IF_ERROR(d.bytes(&b));
      e->Terms.emplace_back(b);
    } else {
      TROVEL_RETURN_IF_ERROR(d.skip(wire));
      // Copies from the start of the tag, not of the value, so the bytes form a complete field
      // when written back.
      e->unknownFields.append(fieldStart, d.p);
    }
  }
  // Also catches an empty payload, for which the loop never runs.
  if (!e->Field)
    return errRequired();
  return Status();
}

Status decodeStoreEntry(std::string_view in, BackIndexStoreEntry* e) {
  Decoder d{in.data(), in.data() + in.size()};
  while (!d.done()) {
    const char* fieldStart = d.p;
    uint64_t num = 0;
    uint8_t wire = 0;
    TROVEL_RETURN_IF_ERROR(d.tag("BackIndexStoreEntry", &num, &wire));
    if (num == 1) {
      if (wire != kWireVarint)
        return errWrongWireType(wire, "Field");
      uint64_t v = 0;
      TROVEL_RETURN_IF_ERROR(d.varint(&v));
      e->Field = static_cast<uint32_t>(v);
    } else if (num == 2) {
      // Each position carries its own tag and varint; a packed list, which would arrive as one
      // length-delimited payload, is rejected here.
      if (wire != kWireVarint)
        return errWrongWireType(wire, "ArrayPositions");
      uint64_t v = 0;
      TROVEL_RETURN_IF_ERROR(d.varint(&v));
      e->ArrayPositions.push_back(v);
    } else {
      TROVEL_RETURN_IF_ERROR(d.skip(wire));
      e->unknownFields.append(fieldStart, d.p);
    }
  }
  if (!e->Field)
    return errRequired();
  return Status();
}

char* putTag(char* p, uint8_t tag) {
  *p = static_cast<char>(tag);
  return p + 1;
}

char* putVarint(char* p, uint64_t v) { return p + PutUvarint(p, v); }

char* putBytes(char* p, std::string_view b) {
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!b.empty())
    std::memcpy(p, b.data(), b.size());
  return p + b.size();
}

}  // namespace

// The size of the entry's payload, without its own tag and length. Each 1 is a tag byte, since
// field numbers 1 and 2 fit in one. Field 3 with the term "ab" takes (1 + 1) + (1 + 1 + 2) = 6
// bytes.
size_t EncodedSize(const BackIndexTermsEntry& e) {
  size_t n = 0;
  if (e.Field)
    n += 1 + UvarintSize(*e.Field);
  for (const std::string& t : e.Terms) n += 1 + UvarintSize(t.size()) + t.size();
  return n + e.unknownFields.size();
}

size_t EncodedSize(const BackIndexStoreEntry& e) {
  size_t n = 0;
  if (e.Field)
    n += 1 + UvarintSize(*e.Field);
  // Varints grow with the value: position 5 takes 1 + 1 bytes, position 300 takes 1 + 2.
  for (uint64_t a : e.ArrayPositions) n += 1 + UvarintSize(a);
  return n + e.unknownFields.size();
}

size_t EncodedSize(std::span<const BackIndexTermsEntry> termsEntries,
                   std::span<const BackIndexStoreEntry> storedEntries,
                   std::string_view unknownFields) {
  size_t n = 0;
  for (const BackIndexTermsEntry& e : termsEntries) {
    const size_t s = EncodedSize(e);
    // Adds the entry's tag and length prefix, so a 6-byte payload costs 8 bytes in the row.
    n += 1 + UvarintSize(s) + s;
  }
  for (const BackIndexStoreEntry& e : storedEntries) {
    const size_t s = EncodedSize(e);
    n += 1 + UvarintSize(s) + s;
  }
  return n + unknownFields.size();
}

Result<size_t> EncodeBackIndexRowValue(std::span<const BackIndexTermsEntry> termsEntries,
                                       std::span<const BackIndexStoreEntry> storedEntries,
                                       std::string_view unknownFields, std::span<char> buf) {
  const size_t total = EncodedSize(termsEntries, storedEntries, unknownFields);
  // The only bounds check while encoding: the put helpers write without looking at the end of
  // `buf`.
  if (buf.size() < total)
    return Status::Errorf("back index value needs {} bytes, buffer has {}", total, buf.size());
  char* p = buf.data();
  for (const BackIndexTermsEntry& e : termsEntries) {
    // Entries before this one have already been written, so after an error the contents of `buf`
    // are not a usable value.
    if (!e.Field)
      return errRequired();
    // Tags are (number << 3) | wire type: 0x0a is field 1 as bytes, 0x08 field 1 as a varint.
    // Field 3 with the term "ab" is written as 0a 06 08 03 12 02 61 62.
    p = putTag(p, 0x0a);
    p = putVarint(p, EncodedSize(e));
    p = putTag(p, 0x08);
    p = putVarint(p, *e.Field);
    for (const std::string& t : e.Terms) {
      p = putTag(p, 0x12);
      p = putVarint(p, t.size());
      p = putBytes(p, t);
    }
    p = putBytes(p, e.unknownFields);
  }
  for (const BackIndexStoreEntry& e : storedEntries) {
    if (!e.Field)
      return errRequired();
    // 0x12 is field 2 as bytes. At row level it opens a stored entry; inside a terms entry the
    // same byte marks a term.
    p = putTag(p, 0x12);
    p = putVarint(p, EncodedSize(e));
    p = putTag(p, 0x08);
    p = putVarint(p, *e.Field);
    for (uint64_t a : e.ArrayPositions) {
      p = putTag(p, 0x10);
      p = putVarint(p, a);
    }
    p = putBytes(p, e.unknownFields);
  }
  p = putBytes(p, unknownFields);
  return static_cast<size_t>(p - buf.data());
}

Status DecodeBackIndexRowValue(std::string_view in, BackIndexRowValue* out) {
  // Clearing first lets the caller reuse one value for many rows. Empty input then decodes to an
  // empty value without error.
  out->TermsEntries.clear();
  out->StoredEntries.clear();
  out->unknownFields.clear();
  Decoder d{in.data(), in.data() + in.size()};
  while (!d.done()) {
    const char* fieldStart = d.p;
    uint64_t num = 0;
    uint8_t wire = 0;
    TROVEL_RETURN_IF_ERROR(d.tag("BackIndexRowValue", &num, &wire));
    if (num == 1) {
      if (wire != kWireBytes)
        return errWrongWireType(wire, "TermsEntries");
      std::string_view b;
      TROVEL_RETURN_IF_ERROR(d.bytes(&b));
      // The entry is appended before it is decoded, so a failure leaves a half-filled last
      // element.
      TROVEL_RETURN_IF_ERROR(decodeTermsEntry(b, &out->TermsEntries.emplace_back()));
    } else if (num == 2) {
      if (wire != kWireBytes)
        return errWrongWireType(wire, "StoredEntries");
      std::string_view b;
      TROVEL_RETURN_IF_ERROR(d.bytes(&b));
      TROVEL_RETURN_IF_ERROR(decodeStoreEntry(b, &out->StoredEntries.emplace_back()));
    } else {
      TROVEL_RETURN_IF_ERROR(d.skip(wire));
      out->unknownFields.append(fieldStart, d.p);
    }
  }
  return Status();
}

Status visitBackIndexRow(
    std::string_view in,
    const std::function<void(uint32_t field, std::string_view term)>& visitor) {
  Decoder d{in.data(), in.data() + in.size()};
  while (!d.done()) {
    uint64_t num = 0;
    uint8_t wire = 0;
    TROVEL_RETURN_IF_ERROR(d.tag("BackIndexRowValue", &num, &wire));
    if (num != 1 && num != 2) {
      TROVEL_RETURN_IF_ERROR(d.skip(wire));
      continue;
    }
    if (wire != kWireBytes)
      return errWrongWireType(wire, num == 1 ? "TermsEntries" : "StoredEntries");
    std::string_view entry;
    TROVEL_RETURN_IF_ERROR(d.bytes(&entry));
    // Only the length of a stored entry has been checked; its contents are not parsed, unlike in
    // DecodeBackIndexRowValue.
    if (num == 2)
      continue;
    // First pass: validate the entry and find its field, which may follow the terms.
    std::optional<uint32_t> field;
    Decoder e{entry.data(), entry.data() + entry.size()};
    while (!e.done()) {
      uint64_t en = 0;
      uint8_t ew = 0;
      TROVEL_RETURN_IF_ERROR(e.tag("BackIndexTermsEntry", &en, &ew));
      if (en == 1) {
        if (ew != kWireVarint)
          return errWrongWireType(ew, "Field");
        uint64_t v = 0;
        TROVEL_RETURN_IF_ERROR(e.varint(&v));
        // As in decodeTermsEntry, the last field number wins, and it applies to all terms of the
        // entry, including those before it.
        field = static_cast<uint32_t>(v);
      } else if (en == 2) {
        if (ew != kWireBytes)
          return errWrongWireType(ew, "Terms");
        std::string_view t;
        TROVEL_RETURN_IF_ERROR(e.bytes(&t));
      } else {
        TROVEL_RETURN_IF_ERROR(e.skip(ew));
      }
    }
    if (!field)
      return errRequired();
    // Second pass: the entry is known to be well formed.
    e = Decoder{entry.data(), entry.data() + entry.size()};
    // The statuses can be ignored because these same bytes went through the same reads in the
    // first pass.
    while (!e.done()) {
      uint64_t en = 0;
      uint8_t ew = 0;
      (void)e.tag("BackIndexTermsEntry", &en, &ew);
      if (en == 2) {
        std::string_view t;
        (void)e.bytes(&t);
        // Terms of earlier entries have already been visited if a later entry turns out malformed,
        // so a visitor with side effects must allow for an error after some calls.
        visitor(*field, t);
      } else {
        (void)e.skip(ew);
      }
    }
  }
  return Status();
}

}  // namespace trovel::index::upsidedown
