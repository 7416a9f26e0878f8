/*
 * Exercises the option bits, the prefix coding, the field types and the document that holds them,
 * mostly by analysing small values and comparing the resulting term tables. A tokenizer and a
 * filter defined here write into the bytes they are given, which makes visible whether a stored
 * value survives analysis. The composite test depends on call order: sources are analysed,
 * composed into the composite and then destroyed before the composite itself is read.
 */
#include "trovel/document/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "trovel/document/prefix_coded.h"

namespace trovel::document {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A small analyzer that rewrites token bytes in place, like "to_lower" does: splits at blanks
// and lower-cases ASCII letters.
class BlankTokenizer : public analysis::Tokenizer {
 public:
  // Terms are subspans of `input`, not copies, so a filter that writes to a term changes the
  // buffer passed in here. Start and End are byte offsets with End exclusive, and positions count
  // from 1: "red fox" gives 0 to 3 at position 1 and 4 to 7 at position 2.
  analysis::TokenStream Tokenize(std::span<char> input) const override {
    analysis::TokenStream rv;
    int64_t pos = 0;
    size_t i = 0;
    while (i < input.size()) {
      while (i < input.size() && input[i] == ' ') ++i;
      size_t start = i;
      while (i < input.size() && input[i] != ' ') ++i;
      // After trailing blanks `start` equals the input size, and without this test an empty token
      // would be appended.
      if (i > start) {
        analysis::Token t;
        t.Start = static_cast<int64_t>(start);
        t.End = static_cast<int64_t>(i);
        t.Term = input.subspan(start, i - start);
        t.Position = ++pos;
        rv.Append(t);
      }
    }
    return rv;
  }
};

class InPlaceLower : public analysis::TokenFilter {
 public:
  // Returns the same tokens with their bytes changed underneath. Lengths and offsets stay right
  // because one byte replaces one byte.
  analysis::TokenStream Filter(analysis::TokenStream input) const override {
    for (analysis::Token* t : input) {
      // std::tolower is undefined for negative values other than EOF, so bytes from 0x80 up must
      // go through unsigned char where char is signed.
      for (char& c : t->Term) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return input;
  }
};

std::shared_ptr<const analysis::Analyzer> lowerAnalyzer() {
  return std::make_shared<analysis::Analyzer>(
      std::vector<std::shared_ptr<const analysis::CharFilter>>{},
      std::make_shared<BlankTokenizer>(),
      std::vector<std::shared_ptr<const analysis::TokenFilter>>{std::make_shared<InPlaceLower>()});
}

// Copies terms into an ordered map, so comparisons do not depend on the order of the frequency
// table and the keys do not refer to its memory.
std::map<std::string, int64_t> freqs(const analysis::TokenFrequencies& tf) {
  std::map<std::string, int64_t> rv;
  for (const auto& [term, f] : tf) rv[std::string(term)] = f.frequency;
  return rv;
}

TEST(IndexingOptions, StringListsSetBitsInOrder) {
  EXPECT_EQ((OptionIndexed | OptionStore | OptionTermVectors | OptionDocValues).String(),
            "INDEXED, STORE, TV, DV");
  EXPECT_EQ((OptionIndexed | OptionDocValues).String(), "INDEXED, DV");
  EXPECT_EQ(IndexingOptions().String(), "");
  // 9 is indexed (1) plus doc values (8); 11 adds stored (2).
  EXPECT_EQ(DefaultTextIndexingOptions.bits(), 9);
  EXPECT_EQ(DefaultDateTimeIndexingOptions.bits(), 11);
}

// The filter lower-cases in place, so this passes only if analysis works on bytes other than the
// stored ones.
TEST(TextField, StoredValueStaysAsGivenWhileTermsAreLowerCase) {
  auto field = NewTextFieldCustom("", {}, "Bonjour A Tous tous",
                                  OptionIndexed | OptionStore | OptionTermVectors, lowerAnalyzer());
  FieldAnalysis a = field->Analyze();
  EXPECT_EQ(field->Value(), "Bonjour A Tous tous");
  EXPECT_EQ(a.Length, 4);
  EXPECT_EQ(freqs(a.Frequencies),
            (std::map<std::string, int64_t>{{"bonjour", 1}, {"a", 1}, {"tous", 2}}));
  const analysis::TokenFreq* tous = a.Frequencies.Find("tous");
  ASSERT_NE(tous, nullptr);
  ASSERT_EQ(tous->Locations.size(), 2u);
  // The tokens start at bytes 0, 8, 10 and 15. "Tous" and "tous" fold into one term whose
  // locations keep text order: position 3, then the one starting at byte 15.
  EXPECT_EQ(tous->Locations[0]->Position, 3);
  EXPECT_EQ(tous->Locations[1]->Start, 15);
  EXPECT_EQ(field->NumPlainTextBytes(), 19u);
}

// Frequency is still counted without the term vector bit; only the record of where each occurrence
// stood is left out.
TEST(TextField, WithoutTermVectorsKeepsNoLocations) {
  auto field = NewTextFieldCustom("f", {2}, "x x", OptionIndexed, lowerAnalyzer());
  FieldAnalysis a = field->Analyze();
  const analysis::TokenFreq* x = a.Frequencies.Find("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->frequency, 2);
  EXPECT_TRUE(x->Locations.empty());
}

TEST(TextField, WithoutAnalyzerTheWholeValueIsOneTerm) {
  auto field = NewTextField("name", {0, 3}, "Hello World");
  EXPECT_EQ(field->Options().bits(), 9);
  FieldAnalysis a = field->Analyze();
  EXPECT_EQ(a.Length, 1);
  EXPECT_EQ(freqs(a.Frequencies), (std::map<std::string, int64_t>{{"Hello World", 1}}));
  EXPECT_THAT(field->ArrayPositions(), ElementsAre(0u, 3u));
}

// The lead byte is 0x20 plus the shift; the number follows with its sign bit flipped, in groups of
// 7 bits. At shift 0 the 64 bits need ten groups, the first holding a single bit, so 0 gives 01
// and nine zero bytes. At shift 60 four bits remain: 0 becomes 8, -1 becomes 7 and INT64_MAX
// becomes 0x0f.
TEST(PrefixCoded, BytesAtShiftZeroAndSixty) {
  struct Case {
    int64_t value;
    uint32_t shift;
    std::string want;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the literals; built from a plain literal, a string
  // would end at the first one.
  const Case kCases[] = {
      {0, 0, "\x20\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"s},
      {1, 0, "\x20\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01"s},
      {-1, 0, "\x20\x00\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"s},
      {INT64_MIN, 0, "\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s},
      {INT64_MAX, 0, "\x20\x01\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"s},
      {0, 60, "\x5c\x08"s},
      {-1, 60, "\x5c\x07"s},
      {INT64_MAX, 60, "\x5c\x0f"s},
      {INT64_MIN, 63, "\x5f\x00"s},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.value << " at " << c.shift);
    auto coded = NewPrefixCodedInt64(c.value, c.shift);
    ASSERT_TRUE(coded.ok());
    EXPECT_EQ(*coded, c.want);
    auto back = PrefixCodedInt64(*coded);
    ASSERT_TRUE(back.ok());
    uint64_t lowBits = c.shift == 0 ? 0 : (uint64_t{1} << c.shift) - 1;
    // Bits dropped by the shift come back as zeros, so -1 coded at 60 decodes to -2^60, not to -1.
    // The mask is applied unsigned to work on the bit pattern.
    EXPECT_EQ(*back, static_cast<int64_t>(static_cast<uint64_t>(c.value) & ~lowBits));
  }
  auto bad = NewPrefixCodedInt64(5, 64);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "cannot shift 64, must be between 0 and 63");
}

TEST(PrefixCoded, SortsLikeTheNumbersAndRejectsBadBytes) {
  const int64_t kValues[] = {INT64_MIN, -1000000, -129, -1, 0, 1, 127, 128, 1 << 20, INT64_MAX};
  std::vector<std::string> coded;
  for (int64_t v : kValues) coded.push_back(*NewPrefixCodedInt64(v, 0));
  // std::string compares bytes as unsigned values, so this checks the order that plain byte
  // comparison of the terms gives, negatives before positives.
  EXPECT_TRUE(std::is_sorted(coded.begin(), coded.end()));
  EXPECT_FALSE(PrefixCodedInt64("").ok());
  // One byte follows the lead byte here, where a coding at shift 0 has ten. In the next case the
  // lead byte 0x61 would mean shift 65, beyond the limit of 63.
  EXPECT_FALSE(PrefixCodedInt64("\x20\x01").ok());
  EXPECT_FALSE(PrefixCodedInt64("\x61\x01").ok());
  // coded[4] is the coding of 0. Payload bytes carry 7 bits, so a byte with its top bit set cannot
  // come from the encoder.
  std::string highBit = coded[4];
  highBit[3] = '\x80';
  EXPECT_FALSE(PrefixCodedInt64(highBit).ok());
}

TEST(NumericField, SortsLikeNumbersAndRoundTrips) {
  const double kValues[] = {-1e300, -2.5, -0.0, 0.0, 1e-300, 3.0, 1e300};
  std::string prev;
  for (double v : kValues) {
    auto field = NewNumericField("n", {}, v);
    EXPECT_EQ(field->Options().bits(), 11);
    auto back = field->Number();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
    // The values ascend, and `prev` starts empty, which sorts before any coding. Equality is
    // allowed, so the check does not demand distinct codings for -0.0 and 0.0, which compare equal
    // as doubles.
    EXPECT_LE(prev, std::string(field->Value()));
    // A copy is needed because `field`, and the bytes its Value refers to, are gone by the next
    // round.
    prev = std::string(field->Value());
    FieldAnalysis a = field->Analyze();
    EXPECT_EQ(a.Length, 16);
  }
  // The temporary field lives until the end of the full expression, long enough for its value to
  // be copied into the string argument.
  auto fromBytes =
      NewNumericFieldFromBytes("n", {}, std::string(NewNumericField("n", {}, 3)->Value()));
  EXPECT_EQ(*fromBytes->Number(), 3.0);
}

TEST(DateTimeField, SixteenTokensOfTheShiftedValue) {
  analysis::Instant t{1588291200, 0};  // 2020-05-01T00:00:00Z
  auto field = NewDateTimeField("d", {1}, t);
  ASSERT_TRUE(field.ok()) << field.status();
  EXPECT_EQ((*field)->Options().bits(), 11);
  EXPECT_EQ((*field)->NumPlainTextBytes(), 8u);
  // 1588291200 seconds times 10^9 is the nanosecond count that gets coded.
  EXPECT_EQ((*field)->Value(), *NewPrefixCodedInt64(1588291200000000000, 0));
  auto back = (*field)->DateTime();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, t);

  FieldAnalysis a = (*field)->Analyze();
  EXPECT_EQ(a.Length, 16);
  // The lead byte differs with the shift, so the 16 tokens are 16 distinct terms, each with
  // frequency 1. The default options lack the term vector bit, hence no locations even though the
  // field has an array position.
  ASSERT_EQ(a.Frequencies.size(), 16u);
  for (uint32_t shift = 0; shift < 64; shift += 4) {
    SCOPED_TRACE(shift);
    const analysis::TokenFreq* tf =
        a.Frequencies.Find(*NewPrefixCodedInt64(1588291200000000000, shift));
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->frequency, 1);
    EXPECT_TRUE(tf->Locations.empty());
  }
}

// The letter j is 0x6a, which as a lead byte would mean shift 74. The raw bytes still become a
// term, but with no number to shift the other 15 tokens are missing.
TEST(DateTimeField, UndecodableValueGivesOneToken) {
  auto field = NewDateTimeFieldFromBytes("d", {}, "junk");
  EXPECT_FALSE(field->DateTime().ok());
  FieldAnalysis a = field->Analyze();
  EXPECT_EQ(a.Length, 1);
  EXPECT_NE(a.Frequencies.Find("junk"), nullptr);
}

TEST(DateTimeField, RepresentableRangeIsSigned64BitNanoseconds) {
  struct Case {
    analysis::Instant t;
    std::string error;
  };
  // Nanoseconds count forward from the second, also before 1970: -9223372037 s plus 145224192 ns
  // is -9223372036.854775808 s, exactly INT64_MIN nanoseconds. Two of the failing cases lie one
  // nanosecond outside either end.
  const Case kCases[] = {
      {MinTimeRepresentable, ""},
      {MaxTimeRepresentable, ""},
      {analysis::Instant{10413792000, 0}, "cannot represent 2300-01-01T00:00:00Z in this type"},
      {analysis::Instant{9223372036, 854775808},
       "cannot represent 2262-04-11T23:47:16.854775808Z in this type"},
      {analysis::Instant{-9223372037, 145224191},
       "cannot represent 1677-09-21T00:12:43.145224191Z in this type"},
      {analysis::Instant{-62167219200, 0}, "cannot represent 0000-01-01T00:00:00Z in this type"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    auto field = NewDateTimeFieldWithIndexingOptions("d", {}, c.t, OptionIndexed);
    if (c.error.empty()) {
      ASSERT_TRUE(field.ok()) << field.status();
      EXPECT_EQ(*(*field)->DateTime(), c.t);
    } else {
      ASSERT_FALSE(field.ok());
      EXPECT_EQ(field.status().message(), c.error);
    }
  }
}

TEST(BooleanField, OneBooleanToken) {
  auto yes = NewBooleanField("b", {}, true);
  auto no = NewBooleanField("b", {}, false);
  EXPECT_EQ(yes->Value(), "T");
  EXPECT_EQ(no->Value(), "F");
  // The plain-text sizes are the lengths of "true" and "false", not of the one-byte stored value.
  EXPECT_EQ(yes->NumPlainTextBytes(), 4u);
  EXPECT_EQ(no->NumPlainTextBytes(), 5u);
  EXPECT_EQ(yes->Options().bits(), 11);
  EXPECT_TRUE(*yes->Boolean());
  EXPECT_FALSE(*NewBooleanFieldFromBytes("b", {}, "F")->Boolean());
  EXPECT_FALSE(NewBooleanFieldFromBytes("b", {}, "x")->Boolean().ok());
  FieldAnalysis a = yes->Analyze();
  EXPECT_EQ(a.Length, 1);
  EXPECT_EQ(freqs(a.Frequencies), (std::map<std::string, int64_t>{{"T", 1}}));
}

// "_id" stands in both lists and is left out. A name in neither list follows the default flag:
// "anything" is taken by the first composite, "c" refused by the second.
TEST(CompositeField, ExclusionWinsOverInclusionAndDefault) {
  CompositeField c("_all", true, {"_id", "b"}, {"_id"}, OptionIndexed | OptionTermVectors);
  EXPECT_FALSE(c.IncludesField("_id"));
  EXPECT_TRUE(c.IncludesField("b"));
  EXPECT_TRUE(c.IncludesField("anything"));
  CompositeField only("some", false, {"b"}, {}, OptionIndexed);
  EXPECT_TRUE(only.IncludesField("b"));
  EXPECT_FALSE(only.IncludesField("c"));
}

TEST(CompositeField, ComposeSumsFrequenciesAndRenamesSharedLocations) {
  auto all = NewCompositeField("_all", true, {}, {"_id"});
  auto title = NewTextFieldCustom("title", {}, "red fox", OptionIndexed | OptionTermVectors,
                                  lowerAnalyzer());
  auto body = NewTextFieldCustom("body", {4}, "Fox fox", OptionIndexed | OptionTermVectors,
                                 lowerAnalyzer());
  auto id = NewTextFieldCustom("_id", {}, "fox", OptionIndexed | OptionTermVectors, nullptr);
  FieldAnalysis ta = title->Analyze();
  FieldAnalysis ba = body->Analyze();
  FieldAnalysis ia = id->Analyze();
  // An excluded source must leave no trace on either side: no length or terms in the composite,
  // and no field name written into the source's locations.
  all->Compose("_id", ia.Length, ia.Frequencies);
  EXPECT_EQ(all->TotalLength(), 0);
  EXPECT_TRUE(all->CompositeFrequencies().empty());
  EXPECT_TRUE(ia.Frequencies.Find("fox")->Locations[0]->Field.empty());

  all->Compose("title", ta.Length, ta.Frequencies);
  all->Compose("body", ba.Length, ba.Frequencies);
  // The source's own locations now carry their field's name.
  EXPECT_EQ(ta.Frequencies.Find("fox")->Locations[0]->Field, "title");

  // Drop the sources: the composite keeps the locations alive.
  title.reset();
  body.reset();
  // Assigning empty results destroys the source tables, so the reads below depend on the
  // composite's own hold on the locations.
  ta = FieldAnalysis{};
  ba = FieldAnalysis{};

  FieldAnalysis ca = all->Analyze();
  // Two tokens from each source make 4; "fox" occurs once in the title and twice in the body.
  EXPECT_EQ(ca.Length, 4);
  EXPECT_EQ(freqs(ca.Frequencies), (std::map<std::string, int64_t>{{"red", 1}, {"fox", 3}}));
  std::vector<std::string> fields;
  std::vector<std::vector<uint64_t>> positions;
  for (const analysis::TokenLocation* loc : ca.Frequencies.Find("fox")->Locations) {
    fields.push_back(loc->Field);
    positions.emplace_back(loc->ArrayPositions.begin(), loc->ArrayPositions.end());
  }
  // Locations follow the order of the Compose calls, then the order within each source. Composing
  // body first would put "title" last.
  EXPECT_THAT(fields, ElementsAre("title", "body", "body"));
  EXPECT_THAT(positions, ElementsAre(std::vector<uint64_t>{}, std::vector<uint64_t>{4},
                                     std::vector<uint64_t>{4}));
  // Analyze may be repeated.
  EXPECT_EQ(all->Analyze().Frequencies.Find("fox")->frequency, 3);
  EXPECT_EQ(all->NumPlainTextBytes(), 0u);
  EXPECT_TRUE(all->Value().empty());

  // TakeAnalysis gives the same table, in the same order, locations and all, and leaves none.
  FieldAnalysis taken = all->TakeAnalysis();
  EXPECT_EQ(taken.Length, 4);
  std::vector<std::string> order, takenOrder;
  for (const auto& [term, tf] : ca.Frequencies) order.emplace_back(term);
  for (const auto& [term, tf] : taken.Frequencies) takenOrder.emplace_back(term);
  EXPECT_EQ(takenOrder, order);
  EXPECT_EQ(taken.Frequencies.Find("fox")->Locations.size(), 3u);
  // Compares pointers: both results refer to the same location object, not to equal copies.
  EXPECT_EQ(taken.Frequencies.Find("fox")->Locations[1], ca.Frequencies.Find("fox")->Locations[1]);
  EXPECT_TRUE(all->CompositeFrequencies().empty());
  // Dropping the earlier result shows that the taken table keeps its locations alive by itself.
  ca = FieldAnalysis{};
  EXPECT_EQ(taken.Frequencies.Find("fox")->Locations[2]->Field, "body");
}

TEST(Document, AddFieldSortsCompositesAndCountsIncludedTextTwice) {
  Document doc("id1");
  doc.AddField(std::unique_ptr<Field>(NewTextField("", {}, "0123456789")));
  // Passing the base pointer type selects the general overload, which has to find out at run time
  // that this is a composite.
  doc.AddField(std::unique_ptr<Field>(NewCompositeField("_all", true, {}, {"_id"})));
  ASSERT_EQ(doc.Fields.size(), 1u);
  ASSERT_EQ(doc.CompositeFields.size(), 1u);
  EXPECT_EQ(doc.NumPlainTextBytes(), 20u);

  doc.AddField(NewTextField("_id", {}, "abc"));
  doc.AddField(NewCompositeField("none", false, {}, {}));
  // Fields hold 10 + 3 bytes. "_all" adds only the 10, since it excludes "_id", and "none" adds
  // nothing: 23.
  EXPECT_EQ(doc.NumPlainTextBytes(), 23u);
  EXPECT_GT(doc.Size(), 0);
  doc.AddField(std::unique_ptr<Field>());
  EXPECT_EQ(doc.Fields.size(), 2u);
}

TEST(TextField, HugeValue) {
  std::string huge(8 << 20, 'A');
  // Splits the 8388608 bytes into terms of 100 and 8388507 bytes, so one very long term passes
  // through analysis.
  huge[100] = ' ';
  auto field = NewTextFieldCustom("", {}, huge, OptionIndexed | OptionStore, lowerAnalyzer());
  FieldAnalysis a = field->Analyze();
  EXPECT_EQ(a.Length, 2);
  EXPECT_EQ(field->Value(), huge);
  EXPECT_EQ(field->NumPlainTextBytes(), huge.size());
}

}  // namespace
}  // namespace trovel::document
