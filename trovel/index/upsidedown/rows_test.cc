/*
 * Pins the byte layout of the index rows and of the protobuf value in back index rows. Most tests
 * build a row, compare its key and value with literal hex, then parse the bytes back and compare
 * the fields. Malformed inputs sit in tables beside the exact error message expected, so rewording
 * a message breaks a test. The codec tests also compare with sample files read from
 * TROVEL_TESTDATA_DIR, which must exist when the tests run.
 */
#include "trovel/index/upsidedown/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "trovel/base/coding.h"
#include "trovel/index/upsidedown/back_index.h"

namespace trovel::index::upsidedown {
namespace {

// The cast makes bytes from 0x80 up print as unsigned values, so 0xff gives "FF" and not a
// negative number.
std::string hex(std::string_view b) {
  std::string s;
  for (size_t i = 0; i < b.size(); ++i)
    s += fmt::format("{}{:02X}", i ? " " : "", static_cast<uint8_t>(b[i]));
  return s;
}

// Takes ints so that zero bytes and values above 0x7f can be listed plainly; a C string literal
// would end at its first zero byte.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// A file that cannot be opened records a failure but does not stop the test: the caller carries on
// with an empty string.
std::string testdata(const std::string& name) {
  std::ifstream in(std::string(TROVEL_TESTDATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TermFrequencyRow, WorkedExampleEncodesAndDecodesByteForByte) {
  TermFrequencyRow row("cat", 1, "d1", 2, 0.5f);
  // 't', field 1 as two little-endian bytes, "cat", the separator, then "d1" up to the end of the
  // key.
  EXPECT_EQ(hex(row.Key()), "74 01 00 63 61 74 FF 64 31");
  // The norm is stored as the varint of its float bits. 0.5f is 0x3F000000: the three low groups
  // of seven bits are zero (80 80 80), the next is 0x78 (F8 with its continuation bit) and 3
  // remains.
  EXPECT_EQ(hex(row.Value()), "02 80 80 80 F8 03");

  // Vectors are written only once this flag is set. Each goes out as field, pos, start, end and
  // the number of array positions, so the first is 01 01 00 03 00. That order differs from the
  // struct, which declares arrayPositions second.
  row.hasVectors = true;
  row.vectors = {TermVector{1, {}, 1, 0, 3}, TermVector{1, {}, 3, 8, 11}};
  EXPECT_EQ(hex(row.Value()), "02 80 80 80 F8 03 01 01 00 03 00 01 03 08 0B 00");

  auto back = NewTermFrequencyRowKV(row.Key(), row.Value());
  ASSERT_TRUE(back) << back.status();
  EXPECT_EQ(back->term, "cat");
  EXPECT_EQ(back->doc, "d1");
  EXPECT_EQ(back->field, 1);
  EXPECT_EQ(back->freq, 2u);
  EXPECT_EQ(back->norm, 0.5f);
  EXPECT_EQ(back->vectors, row.vectors);

  DictionaryRow dict("cat", 1, 1);
  EXPECT_EQ(hex(dict.Key()), "64 01 00 63 61 74");
  EXPECT_EQ(hex(dict.Value()), "01");
  // The row can build its dictionary key without a DictionaryRow: 1 kind byte, 2 field bytes and 3
  // term bytes, with no separator or document.
  char buf[16];
  EXPECT_EQ(row.DictionaryRowKeyTo(buf), 6u);
  EXPECT_EQ(std::string_view(buf, 6), dict.Key());
}

TEST(TermFrequencyRow, ValueEndingAfterNormGivesEmptyOrAbsentVectors) {
  TermFrequencyRow row;
  // A stale vector is planted so that the test fails if parseV appends to old contents instead of
  // replacing them.
  row.vectors.push_back(TermVector{9, {1}, 1, 1, 1});
  ASSERT_TRUE(row.parseV(bytes({0x02, 0x80, 0x80, 0x80, 0xF8, 0x03}), true).ok());
  EXPECT_TRUE(row.hasVectors);
  EXPECT_TRUE(row.vectors.empty());
  // The same row is parsed again with hasVectors still true, which shows that the flag is actively
  // cleared.
  ASSERT_TRUE(row.parseV(bytes({0x02, 0x80, 0x80, 0x80, 0xF8, 0x03}), false).ok());
  EXPECT_FALSE(row.hasVectors);
}

TEST(DictionaryRow, CountVarintBoundariesAndErrors) {
  // Seven bits fit in one byte, so 127 is the last one-byte count and 128 needs two. UINT64_MAX
  // fills the ten bytes that ValueSize reserves, the last holding the single bit left after nine
  // groups of seven.
  EXPECT_EQ(hex(DictionaryRow("t", 0, 127).Value()), "7F");
  EXPECT_EQ(hex(DictionaryRow("t", 0, 128).Value()), "80 01");
  EXPECT_EQ(hex(DictionaryRow("t", 0, UINT64_MAX).Value()), "FF FF FF FF FF FF FF FF FF 01");

  // Empty input and a varint cut off after a continuation byte both report 0 bytes read.
  EXPECT_EQ(dictionaryRowParseV("").status().message(),
            "DictionaryRow parse Uvarint error, nread: 0");
  EXPECT_EQ(dictionaryRowParseV(bytes({0x80})).status().message(),
            "DictionaryRow parse Uvarint error, nread: 0");
  // The tenth byte may only add bit 63, so a 2 there overflows 64 bits. Overflow is reported as
  // the negated number of bytes read, here -10.
  EXPECT_EQ(dictionaryRowParseV(bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}))
                .status()
                .message(),
            "DictionaryRow parse Uvarint error, nread: -10");
}

TEST(TermFrequencyRow, ParseErrors) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  const std::string goodKey = bytes({0x74, 0x01, 0x00, 'c', 0xff, 'd'});
  const std::string fn = bytes({0x02, 0x80, 0x80, 0x80, 0xF8, 0x03});  // freq and norm
  // Each case stops one step further into the key or value than the one before. In the last two
  // the position count promises more than the bytes hold: 2 with one position present fails at
  // index 1, and 4294967295 with none present fails at index 0.
  const Case kCases[] = {
      {bytes({0x74, 0x01}), fn, "invalid term frequency key, no valid field"},
      {bytes({0x74, 0x01, 0x00, 'c', 'a'}), fn,
       "invalid term frequency key, no byte separator terminating term"},
      {bytes({0x74, 0x01, 0x00, 'c', 0xff}), fn, "invalid term frequency key, empty docid"},
      {goodKey, "", "invalid term frequency value, invalid frequency"},
      {goodKey, bytes({0x02}), "invalid term frequency value, no norm"},
      {goodKey, bytes({0x02, 0x80}), "invalid term frequency value, no norm"},
      {goodKey, fn + bytes({0x80}), "invalid term frequency value, vector field invalid"},
      {goodKey, fn + bytes({0x01}), "invalid term frequency value, vector contains no position"},
      {goodKey, fn + bytes({0x01, 0x01}), "invalid term frequency value, vector contains no start"},
      {goodKey, fn + bytes({0x01, 0x01, 0x00}),
       "invalid term frequency value, vector contains no end"},
      {goodKey, fn + bytes({0x01, 0x01, 0x00, 0x03}),
       "invalid term frequency value, vector contains no arrayPositionLen"},
      {goodKey, fn + bytes({0x01, 0x01, 0x00, 0x03, 0x02, 0x05}),
       "invalid term frequency value, vector contains no arrayPosition of index 1"},
      {goodKey, fn + bytes({0x01, 0x01, 0x00, 0x03, 0xff, 0xff, 0xff, 0xff, 0x0f}),
       "invalid term frequency value, vector contains no arrayPosition of index 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(hex(c.key) + " / " + hex(c.value));
    auto r = NewTermFrequencyRowKV(c.key, c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.status().message(), c.error);
  }
  // With a one-byte term the document starts at offset 3 + 1 + 1 = 5, which is exactly where this
  // key ends.
  TermFrequencyRow row;
  EXPECT_EQ(row.parseKDoc(bytes({0x74, 0x01, 0x00, 'c', 0xff}), 1).message(),
            "invalid term frequency key, empty docid");
  // Here the document would start at offset 9 of a one-byte key; that must give the same error,
  // not a read out of range.
  EXPECT_EQ(row.parseKDoc(bytes({0x74}), 5).message(), "invalid term frequency key, empty docid");
  ASSERT_TRUE(row.parseKDoc(goodKey, 1).ok());
  EXPECT_EQ(row.doc, "d");
}

TEST(Rows, OtherParsersAndTheirErrors) {
  auto v = NewVersionRowKV("v", bytes({7}));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->version, 7);
  EXPECT_EQ(VersionRow(7).String(), "Version: 7");
  EXPECT_EQ(NewVersionRowKV("v", "").status().message(), "EOF");

  // 258 is 0x0102, so a swapped byte order would show up as 01 02.
  FieldRow f(258, "title");
  EXPECT_EQ(hex(f.Key()), "66 02 01");
  EXPECT_EQ(f.Value(), "title\xff");
  // The name ends at the first 0xff, and whatever follows it is ignored.
  auto fb = NewFieldRowKV(f.Key(), f.Value() + "junk");
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->index, 258);
  EXPECT_EQ(fb->name, "title");
  EXPECT_EQ(fb->String(), "Field: 258 Name: title");
  // "EOF" means no byte of the field number was there, "unexpected EOF" that only one of its two
  // was. A name without its 0xff also gives "EOF".
  EXPECT_EQ(NewFieldRowKV("f", "x\xff").status().message(), "EOF");
  EXPECT_EQ(NewFieldRowKV("f\x01", "x\xff").status().message(), "unexpected EOF");
  EXPECT_EQ(NewFieldRowKV(f.Key(), "title").status().message(), "EOF");

  // 300 is the varint AC 02. KeySize allows ten bytes for each position, 27 here, but only 10 are
  // written, so Key must cut its result to the length that KeyTo returns.
  StoredRow s("doc", 3, {1, 300}, 't', "Hello");
  EXPECT_EQ(hex(s.Key()), "73 64 6F 63 FF 03 00 01 AC 02");
  EXPECT_EQ(s.Value(), "tHello");
  auto sb = NewStoredRowKV(s.Key(), s.Value());
  ASSERT_TRUE(sb) << sb.status();
  EXPECT_EQ(sb->doc, "doc");
  EXPECT_EQ(sb->field, 3);
  EXPECT_EQ(sb->arrayPositions, (std::vector<uint64_t>{1, 300}));
  EXPECT_EQ(sb->typ, 't');
  EXPECT_EQ(sb->value, "Hello");
  EXPECT_EQ(sb->String(), "Document: doc Field 3, Array Positions: [1 300], Type: t Value: Hello");
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  // A key may end right after the field number, meaning no array positions, but not in the middle
  // of a position's varint (0x80). The last case has such a valid key, so only the missing type
  // byte can fail.
  const Case kStored[] = {
      {"", "t", "EOF"},
      {"s", "t", "invalid doc length 0"},
      {bytes({0x73, 0xff, 0x01, 0x00}), "t", "invalid doc length 0"},
      {"sdoc", "t", "EOF"},
      {bytes({0x73, 'd', 0xff}), "t", "EOF"},
      {bytes({0x73, 'd', 0xff, 0x01}), "t", "unexpected EOF"},
      {bytes({0x73, 'd', 0xff, 0x01, 0x00, 0x80}), "t", "unexpected EOF"},
      {bytes({0x73, 'd', 0xff, 0x01, 0x00}), "", "invalid stored row value, no type"},
  };
  for (const Case& c : kStored) {
    SCOPED_TRACE(hex(c.key));
    auto r = NewStoredRowKV(c.key, c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.status().message(), c.error);
  }

  // The 62 in the message matches the key's only byte, 'b', in hex.
  EXPECT_EQ(NewBackIndexRowKV("b", "").status().message(), "invalid doc length 0 - 62");
  // An empty value is a valid protobuf message without entries, so it is accepted.
  auto b = NewBackIndexRowKV("bd1", "");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->doc, "d1");
  EXPECT_EQ(DictionaryRow("cat", 1, 5).String(), "Dictionary Term: `cat` Field: 1 Count: 5 ");
  EXPECT_EQ(TermVector({2, {1, 10}, 3, 4, 5}).String(),
            "Field: 2 Pos: 3 Start: 4 End 5 ArrayPositions: []uint64{0x1, 0xa}");
  TermFrequencyRow t("cat", 1, "d1", 2, 0.5f);
  EXPECT_EQ(t.String(), "Term: `cat` Field: 1 DocId: `d1` Frequency: 2 Norm: 0.500000 Vectors: []");
}

// The key needs 9 bytes and the value 6, so neither fits in 4.
TEST(Rows, KeyToRefusesShortBuffers) {
  TermFrequencyRow t("cat", 1, "d1", 2, 0.5f);
  char buf[4];
  EXPECT_FALSE(t.KeyTo(buf));
  EXPECT_FALSE(t.ValueTo(buf));
}

// Covers the edge cases of the encoding: field 0, which must still be written because the field is
// required, an empty term, a non-ASCII term, an entry without positions, and varints of one, two
// and ten bytes.
BackIndexRowValue fullValue() {
  BackIndexRowValue v;
  v.TermsEntries = {{0, {"cat", "dog"}, {}}, {300, {"", "\xc3\xa9"}, {}}};
  v.StoredEntries = {{0, {}, {}}, {2, {1, 200, UINT64_MAX}, {}}};
  return v;
}

// The buffer is exactly EncodedSize bytes long, so the size calculation and the encoder have to
// agree to the byte.
std::string encode(const BackIndexRowValue& v) {
  std::string out(EncodedSize(v.TermsEntries, v.StoredEntries, v.unknownFields), '\0');
  auto n = EncodeBackIndexRowValue(v.TermsEntries, v.StoredEntries, v.unknownFields,
                                   std::span<char>(out.data(), out.size()));
  EXPECT_TRUE(n) << n.status();
  EXPECT_EQ(n ? *n : 0, out.size());
  return out;
}

TEST(BackIndexCodec, MatchesReferenceEncoder) {
  const std::string one = testdata("one_entry.bin");
  BackIndexRowValue v;
  v.TermsEntries = {{1, {"cat"}, {}}};
  EXPECT_EQ(hex(encode(v)), hex(one));

  const std::string full = testdata("full.bin");
  EXPECT_EQ(hex(encode(fullValue())), hex(full));
  BackIndexRowValue decoded;
  ASSERT_TRUE(DecodeBackIndexRowValue(full, &decoded).ok());
  EXPECT_EQ(decoded, fullValue());

  BackIndexRow row("d1", fullValue().TermsEntries, fullValue().StoredEntries);
  EXPECT_EQ(row.Value(), full);
  EXPECT_EQ(row.ValueSize(), full.size());
  EXPECT_EQ(row.String(),
            "Backindex DocId: `d1` Terms Entries: [{0 [cat dog]} {300 [ \xc3\xa9]}], Stored "
            "Entries: [{0 []} {2 [1 200 18446744073709551615]}]");
}

// Unknown fields are kept at two levels, inside a terms entry and in the outer value, and
// re-encoding must return both.
TEST(BackIndexCodec, UnknownFieldsSurviveARoundTrip) {
  const std::string in = testdata("unknown.bin");
  BackIndexRowValue v;
  ASSERT_TRUE(DecodeBackIndexRowValue(in, &v).ok());
  ASSERT_EQ(v.TermsEntries.size(), 1u);
  EXPECT_EQ(v.TermsEntries[0].Terms, std::vector<std::string>{"cat"});
  EXPECT_FALSE(v.TermsEntries[0].unknownFields.empty());
  ASSERT_EQ(v.StoredEntries.size(), 1u);
  EXPECT_EQ(v.StoredEntries[0].ArrayPositions, std::vector<uint64_t>{4});
  EXPECT_FALSE(v.unknownFields.empty());
  // The reference encoder writes fields in number order, so the unknown ones come last there too.
  EXPECT_EQ(hex(encode(v)), hex(in));
}

TEST(BackIndexCodec, RejectsMalformedValues) {
  // Array positions are accepted only as one varint per tag; the packed form arrives as wire type
  // 2 and is refused.
  EXPECT_EQ(
      [] {
        BackIndexRowValue v;
        return DecodeBackIndexRowValue(testdata("packed.bin"), &v).message();
      }(),
      "proto: wrong wireType = 2 for field ArrayPositions");
  // visitBackIndexRow skips stored entries, so only faults outside them reach it.
  struct Case {
    std::string in;
    std::string error;
    // When set, the full decoder must fail while visitBackIndexRow succeeds on the same bytes.
    bool insideStoredEntry = false;
  };
  // A tag is the field number times 8 plus the wire type: 0x0a is field 1 as a length-delimited
  // entry, 0x12 is field 2 likewise. The long run of 0xff encodes a length of 2^64 - 1, which is
  // negative when read as signed. 0x19 is an unknown field 3 that needs eight bytes but has two.
  const Case kCases[] = {
      {bytes({0x08, 0x01}), "proto: wrong wireType = 0 for field TermsEntries"},
      {bytes({0x10, 0x01}), "proto: wrong wireType = 0 for field StoredEntries"},
      {bytes({0x0a, 0x02, 0x0a, 0x00}), "proto: wrong wireType = 2 for field Field"},
      {bytes({0x0a, 0x04, 0x08, 0x01, 0x10, 0x01}), "proto: wrong wireType = 0 for field Terms"},
      {bytes({0x12, 0x02, 0x0d, 0x00}), "proto: wrong wireType = 5 for field Field", true},
      {bytes({0x0a, 0x02, 0x12, 0x00}), std::string(kErrRequiredField)},
      {bytes({0x12, 0x00}), std::string(kErrRequiredField), true},
      {bytes({0x0a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       "proto: negative length found during unmarshaling"},
      {bytes({0x0a, 0x05, 0x08}), "unexpected EOF"},
      {bytes({0x0a}), "unexpected EOF"},
      {bytes({0x0a, 0x03, 0x08, 0x01, 0x12}), "unexpected EOF"},
      {bytes({0x0a, 0x04, 0x08, 0x01, 0x12, 0x05}), "unexpected EOF"},
      {bytes({0x19, 0x01, 0x02}), "unexpected EOF"},
      {bytes({0x1c}), "proto: BackIndexRowValue: wiretype end group for non-group"},
      {bytes({0x00}), "proto: BackIndexRowValue: illegal tag 0 (wire type 0)"},
      {bytes({0x1e}), "proto: illegal wireType 6"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(hex(c.in));
    BackIndexRowValue v;
    EXPECT_EQ(DecodeBackIndexRowValue(c.in, &v).message(), c.error);
    EXPECT_EQ(visitBackIndexRow(c.in, [](uint32_t, std::string_view) {}).ok(), c.insideStoredEntry);
  }
  // Every cut of a good value fails cleanly or decodes a shorter value; never reads past it.
  const std::string full = testdata("full.bin");
  for (size_t n = 0; n < full.size(); ++n) {
    // Each cut is its own string, so a read beyond n would leave the buffer instead of quietly
    // finding the rest of the good value.
    std::string cut(full.substr(0, n));
    BackIndexRowValue v;
    (void)DecodeBackIndexRowValue(cut, &v);
    (void)visitBackIndexRow(cut, [](uint32_t, std::string_view) {});
  }

  // A default entry has no field number set, which is different from field 0, and the encoder
  // refuses it. The 64 bytes leave ample room, so space is not the cause.
  BackIndexRowValue unset;
  unset.TermsEntries.emplace_back();
  std::string buf(64, '\0');
  auto r = EncodeBackIndexRowValue(unset.TermsEntries, {}, {}, std::span<char>(buf.data(), 64));
  EXPECT_EQ(r.status().message(), kErrRequiredField);
}

TEST(BackIndexCodec, VisitSeesEveryTermInOrderAndSkipsTheRest) {
  std::vector<std::pair<uint32_t, std::string>> seen;
  // Storing the term as a std::string copies it, so the record outlives the temporary input passed
  // to visitBackIndexRow.
  const auto visit = [&seen](uint32_t f, std::string_view t) { seen.emplace_back(f, t); };
  ASSERT_TRUE(visitBackIndexRow(testdata("full.bin"), visit).ok());
  EXPECT_THAT(seen, testing::ElementsAre(testing::Pair(0, "cat"), testing::Pair(0, "dog"),
                                         testing::Pair(300, ""), testing::Pair(300, "\xc3\xa9")));
  seen.clear();
  ASSERT_TRUE(visitBackIndexRow(testdata("unknown.bin"), visit).ok());
  EXPECT_THAT(seen, testing::ElementsAre(testing::Pair(1, "cat")));
  // A field number that follows the terms still names them.
  seen.clear();
  // The five-byte entry holds the term "x" (12 01 78) and then field 4 (08 04), so the visitor has
  // to find the field number before it can report the first term.
  ASSERT_TRUE(visitBackIndexRow(bytes({0x0a, 0x05, 0x12, 0x01, 'x', 0x08, 0x04}), visit).ok());
  EXPECT_THAT(seen, testing::ElementsAre(testing::Pair(4, "x")));
}

TEST(BackIndexRow, AllTermKeysAndAllStoredKeys) {
  // Keys must come out in entry order, then term order. The frequency, norm, type and value used
  // in the expected rows are arbitrary, as none of them is part of a key.
  BackIndexRow row("d1", {{1, {"cat", "dog"}, {}}, {2, {"x"}, {}}}, {{3, {7}, {}}});
  EXPECT_EQ(row.AllTermKeys(),
            (std::vector<std::string>{TermFrequencyRow("cat", 1, "d1", 0, 0).Key(),
                                      TermFrequencyRow("dog", 1, "d1", 0, 0).Key(),
                                      TermFrequencyRow("x", 2, "d1", 0, 0).Key()}));
  EXPECT_EQ(row.AllStoredKeys(),
            (std::vector<std::string>{StoredRow("d1", 3, {7}, 't', "v").Key()}));
  // The document ID is recovered from the key and both entry lists from the value.
  auto back = NewBackIndexRowKV(row.Key(), row.Value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->termsEntries, row.termsEntries);
  EXPECT_EQ(back->storedEntries, row.storedEntries);
}

}  // namespace
}  // namespace trovel::index::upsidedown
