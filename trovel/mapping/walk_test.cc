/*
 * Maps hand-built values through a fresh index mapping and compares the resulting fields by kind,
 * name, option bits and array positions. The fixture supplies the mapping and a helper that runs
 * MapDocument; tests adjust the mapping first, then map and inspect the document. They cover
 * dynamic and explicit mappings, type choice, analyzers, records, text renderers, depth limits and
 * threads. Tests that capture log lines install a sink and remove it again before the captured
 * vector goes away.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "trovel/builtins/builtins.h"
#include "trovel/document/document.h"
#include "trovel/mapping/index_mapping.h"

namespace trovel::mapping {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One field as the tests compare it: kind, name, options bits, array positions.
struct FieldInfo {
  std::string kind;
  std::string name;
  // A dynamic text field shows 15 and other dynamic fields 11: the difference, 4, is the term
  // vectors bit, which only dynamic text gets.
  int options;
  std::vector<uint64_t> positions;
  bool operator==(const FieldInfo&) const = default;
};

// Lets a failed matcher print the fields readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const FieldInfo& f) {
  os << f.kind << " '" << f.name << "' " << f.options << " [";
  for (uint64_t p : f.positions) os << p << ",";
  return os << "]";
}

// Lists fields in the order they were added. The "_all" composite is not among them, since the
// document keeps composites in CompositeFields.
std::vector<FieldInfo> fieldsOf(const document::Document& doc) {
  std::vector<FieldInfo> rv;
  for (const auto& f : doc.Fields) {
    std::string kind = "other";
    if (dynamic_cast<const document::TextField*>(f.get()))
      kind = "text";
    else if (dynamic_cast<const document::DateTimeField*>(f.get()))
      kind = "datetime";
    else if (dynamic_cast<const document::NumericField*>(f.get()))
      kind = "number";
    else if (dynamic_cast<const document::BooleanField*>(f.get()))
      kind = "boolean";
    rv.push_back({kind, f->Name(), f->Options().bits(),
                  std::vector<uint64_t>(f->ArrayPositions().begin(), f->ArrayPositions().end())});
  }
  return rv;
}

class WalkTest : public ::testing::Test {
 protected:
  // Runs before each test, so registration happens repeatedly in one process, while the mapping is
  // new each time and changes do not leak between tests.
  void SetUp() override {
    builtins::RegisterBuiltins();
    im_ = NewIndexMapping();
  }
  // A failed status is reported but does not stop the test; the document is returned either way.
  document::Document map(const Value& v) {
    document::Document doc("id");
    EXPECT_TRUE(im_->MapDocument(doc, v).ok());
    return doc;
  }
  std::unique_ptr<IndexMappingImpl> im_;
};

TEST_F(WalkTest, PlainStringIsOneStoredTextFieldPlusAll) {
  document::Document doc = map(Value("Bonjour à TOUS"));
  // A root string has an empty path, hence the empty field name.
  ASSERT_THAT(fieldsOf(doc), ElementsAre(FieldInfo{"text", "", 15, {}}));
  auto* text = dynamic_cast<document::TextField*>(doc.Fields[0].get());
  ASSERT_NE(text->Analyzer(), nullptr);
  // Compares pointers: looking up one name twice must give the same analyzer instance.
  EXPECT_EQ(text->Analyzer(), im_->AnalyzerNamed("standard"));

  ASSERT_EQ(doc.CompositeFields.size(), 1u);
  const document::CompositeField& all = *doc.CompositeFields[0];
  EXPECT_EQ(all.Name(), "_all");
  // 5 is indexed (and) term vectors together; "_all" itself is not stored.
  EXPECT_EQ(all.Options().bits(), 5);
  EXPECT_FALSE(all.IncludesField("_id"));
  EXPECT_TRUE(all.IncludesField(""));
  EXPECT_TRUE(all.IncludesField("anything"));

  document::FieldAnalysis a = text->Analyze();
  EXPECT_EQ(text->Value(), "Bonjour à TOUS");
  std::vector<std::string> terms;
  for (const auto& [term, tf] : a.Frequencies) terms.emplace_back(term);
  EXPECT_THAT(terms, UnorderedElementsAre("bonjour", "à", "tous"));
  // "à" takes two bytes in UTF-8, so the string is 15 bytes long and the expected total is 30.
  EXPECT_EQ(doc.NumPlainTextBytes(), 2 * std::string_view("Bonjour à TOUS").size());
}

TEST_F(WalkTest, StringsThatParseAsDatesBecomeDateTimeFields) {
  struct Case {
    std::string text;
    std::vector<FieldInfo> want;
  };
  // The two boundary times are the outermost whole seconds that signed 64-bit nanoseconds since
  // 1970 can hold: 2^63 ns is about 9223372036.85 s. "2021-02-30" names no real day, and the last
  // string has trailing words, so neither parses and both stay text.
  const Case kCases[] = {
      {"2020-05-01", {{"datetime", "", 11, {}}}},
      {"2020-05-01T10:20:30Z", {{"datetime", "", 11, {}}}},
      {"2262-04-11T23:47:16Z", {{"datetime", "", 11, {}}}},
      {"1677-09-21T00:12:44Z", {{"datetime", "", 11, {}}}},
      // Parsed, but beyond the field's range: logged and dropped, not indexed as text.
      {"2262-04-12", {}},
      {"2300-01-01", {}},
      {"0000-01-01", {}},
      {"2021-02-30", {{"text", "", 15, {}}}},
      {"2020-05-01 and more", {{"text", "", 15, {}}}},
  };
  std::vector<std::string> lines;
  SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    document::Document doc = map(Value(c.text));
    EXPECT_EQ(fieldsOf(doc), c.want);
    // "_all" is added even when the only value was dropped.
    EXPECT_EQ(doc.CompositeFields.size(), 1u);
  }
  // The sink holds a reference to `lines`, so it has to go before that vector does.
  SetLogSink(nullptr);
  // One line for each of the three out-of-range cases, in case order; the strings that merely fail
  // to parse log nothing.
  EXPECT_THAT(lines, ElementsAre("trovel mapping could not build date cannot represent "
                                 "2262-04-12T00:00:00Z in this type",
                                 "trovel mapping could not build date cannot represent "
                                 "2300-01-01T00:00:00Z in this type",
                                 "trovel mapping could not build date cannot represent "
                                 "0000-01-01T00:00:00Z in this type"));
  document::Document doc = map(Value("2020-05-01"));
  auto* dt = dynamic_cast<document::DateTimeField*>(doc.Fields[0].get());
  ASSERT_NE(dt, nullptr);
  // 2020-05-01 is 18383 days after 1970-01-01, and 18383 * 86400 = 1588291200.
  EXPECT_EQ(*dt->DateTime(), (analysis::Instant{1588291200, 0}));
}

TEST_F(WalkTest, MapsListsAndScalars) {
  // Fields come out in entry order, which the index-based checks below rely on. The 14 entries
  // give 13 fields: "tags" adds two and "grid" three, while the absent value, the null reference,
  // the other value and the map with other keys add none.
  Value v = Value::Map({
      {"title", Value("Hi")},
      {"n", Value(3)},
      {"u", Value(7u)},
      {"f", Value(1.5f)},
      {"ok", Value(true)},
      {"when", Value(analysis::Instant{0, 0})},
      {"tags", Value::List({Value("a"), Value("b")})},
      {"grid", Value::List({Value::List({Value(1)}), Value::List({Value(2), Value(3)})})},
      {"nested", Value::Map({{"deep", Value("x")}})},
      {"nothing", Value()},
      {"nullref", Value::NullReference()},
      {"ref", Value::Reference(Value::Reference(Value("r")))},
      {"other", Value::Other()},
      {"othermap", Value::OtherMap({{Value(1), Value("ignored")}})},
  });
  document::Document doc = map(v);
  EXPECT_THAT(
      fieldsOf(doc),
      ElementsAre(FieldInfo{"text", "title", 15, {}}, FieldInfo{"number", "n", 11, {}},
                  FieldInfo{"number", "u", 11, {}}, FieldInfo{"number", "f", 11, {}},
                  FieldInfo{"boolean", "ok", 11, {}}, FieldInfo{"datetime", "when", 11, {}},
                  FieldInfo{"text", "tags", 15, {0}}, FieldInfo{"text", "tags", 15, {1}},
                  FieldInfo{"number", "grid", 11, {0, 0}}, FieldInfo{"number", "grid", 11, {1, 0}},
                  FieldInfo{"number", "grid", 11, {1, 1}}, FieldInfo{"text", "nested.deep", 15, {}},
                  FieldInfo{"text", "ref", 15, {}}));
  // The integer arrives as a double, as numbers of all four kinds do.
  EXPECT_EQ(*dynamic_cast<document::NumericField&>(*doc.Fields[1]).Number(), 3.0);
  EXPECT_EQ(doc.Fields[1]->NumPlainTextBytes(), 8u);
  EXPECT_EQ(doc.Fields[6]->Value(), "a");
  EXPECT_EQ(doc.Fields[7]->Value(), "b");
}

TEST_F(WalkTest, TypeChoosesTheDocumentMapping) {
  // Disabling the "quote" mapping makes the choice visible: no fields means "quote" was picked,
  // some fields mean the default mapping was.
  im_->AddDocumentMapping("quote", NewDocumentDisabledMapping());
  struct Case {
    std::string name;
    Value v;
    size_t fields;
  };
  Value classified = Value::Map({{"a", Value("x")}});
  classified.SetType("quote");
  Value both = Value::Map({{"a", Value("x")}});
  // No mapping is registered for "other", so the default applies and "a" is indexed. Had Type been
  // asked first, the count would be 0.
  both.SetTrovelType("other").SetType("quote");
  Value record =
      Value::Record({{"_type", {}, true, false, Value("quote")}, {"a", {}, true, false, "x"}});
  // The type entry is an ordinary value too: under the default mapping "_type" becomes a field
  // beside "a", which makes 2. Behind a reference it is still indexed, hence the 1 in that case.
  const Case kCases[] = {
      {"type field", Value::Map({{"_type", Value("quote")}, {"a", Value("x")}}), 0},
      {"type field behind a reference",
       Value::Reference(Value::Map({{"_type", Value("quote")}, {"a", Value("x")}})), 0},
      // The found value itself must be a string, not a reference to one.
      {"type name behind a reference", Value::Map({{"_type", Value::Reference(Value("quote"))}}),
       1},
      {"type field in a record", record, 0},
      {"unknown type", Value::Map({{"_type", Value("poem")}, {"a", Value("x")}}), 2},
      {"type field not a string", Value::Map({{"_type", Value(1)}, {"a", Value("x")}}), 2},
      {"classifier", classified, 0},
      {"trovel classifier first", both, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    document::Document doc = map(c.v);
    EXPECT_EQ(doc.Fields.size(), c.fields);
    // A disabled document mapping returns before "_all" is added, so the composite is missing
    // exactly when no field is expected.
    EXPECT_EQ(doc.CompositeFields.size(), c.fields == 0 ? 0u : 1u);
  }
}

TEST_F(WalkTest, DisabledMappingsSkipValuesAndAll) {
  // Disabled at the root, the mapping stops the document before the walk starts.
  im_->DefaultMapping.Enabled = false;
  document::Document doc = map(Value::Map({{"a", Value("x")}}));
  EXPECT_TRUE(doc.Fields.empty());
  EXPECT_TRUE(doc.CompositeFields.empty());

  im_->DefaultMapping.Enabled = true;
  // Disabled one level down, it drops only that subtree: "a" survives, "secret.pin" does not. A
  // disabled "_all" mapping in turn suppresses the composite but no ordinary field.
  im_->DefaultMapping.AddSubDocumentMapping("secret", NewDocumentDisabledMapping());
  im_->DefaultMapping.AddSubDocumentMapping("_all", NewDocumentDisabledMapping());
  doc = map(Value::Map({{"secret", Value::Map({{"pin", Value("1234")}})}, {"a", Value("x")}}));
  EXPECT_THAT(fieldsOf(doc), ElementsAre(FieldInfo{"text", "a", 15, {}}));
  EXPECT_TRUE(doc.CompositeFields.empty());
}

TEST_F(WalkTest, StaticMappingTakesOnlyExplicitFields) {
  DocumentMapping dm = NewDocumentStaticMapping();
  // Changes three settings at once, each visible below: Name turns "meta.title" into
  // "meta.headline", IncludeInAll keeps it out of the composite, and Store off lowers the options
  // from 15 to 13.
  FieldMapping title = NewTextFieldMapping();
  title.Name = "headline";
  title.IncludeInAll = false;
  title.Store = false;
  FieldMapping when = NewDateTimeFieldMapping();
  FieldMapping count = NewNumericFieldMapping();
  count.IncludeInAll = false;
  DocumentMapping meta = NewDocumentStaticMapping();
  meta.AddFieldMappingsAt("title", {title});
  meta.AddFieldMappingsAt("when", {when});
  // Two mappings on one path, but a number only satisfies the numeric one; the text mapping skips
  // it, so one field results.
  meta.AddFieldMappingsAt("count", {count, NewTextFieldMapping()});
  dm.AddSubDocumentMapping("meta", meta);
  im_->DefaultMapping = dm;

  // "extra" has no mapping of its own and the mapping around it is static, so it is dropped; "top"
  // meets the same fate at the root.
  document::Document doc = map(Value::Map({{"meta", Value::Map({
                                                        {"title", Value("Hi")},
                                                        {"when", Value("2020-05-01")},
                                                        {"count", Value(4)},
                                                        {"extra", Value("dropped")},
                                                    })},
                                           {"top", Value("dropped")}}));
  EXPECT_THAT(fieldsOf(doc), ElementsAre(FieldInfo{"text", "meta.headline", 13, {}},
                                         FieldInfo{"datetime", "meta.when", 11, {}},
                                         FieldInfo{"number", "meta.count", 11, {}}));
  ASSERT_EQ(doc.CompositeFields.size(), 1u);
  // Exclusion uses the final field name, so the renamed field is listed as "meta.headline", not
  // "meta.title".
  EXPECT_FALSE(doc.CompositeFields[0]->IncludesField("meta.headline"));
  EXPECT_FALSE(doc.CompositeFields[0]->IncludesField("meta.count"));
  EXPECT_TRUE(doc.CompositeFields[0]->IncludesField("meta.when"));
}

TEST_F(WalkTest, AnalyzerComesFromFieldThenPropertiesThenIndex) {
  std::vector<std::string> lines;
  SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
  DocumentMapping inner;
  inner.DefaultAnalyzer = "missing_analyzer";
  im_->DefaultMapping.AddSubDocumentMapping("inner", inner);
  // "outer" must still get the index default, "standard". Were this name looked up, it would add a
  // second log line and fail the last check.
  im_->DefaultMapping.DefaultAnalyzer = "root_is_not_consulted";
  document::Document doc = map(Value::Map(
      {{"inner", Value::Map({{"x", Value("Some Text")}})}, {"outer", Value("Some Text")}}));
  SetLogSink(nullptr);
  ASSERT_EQ(doc.Fields.size(), 2u);
  for (auto& f : doc.Fields) {
    auto& text = dynamic_cast<document::TextField&>(*f);
    if (text.Name() == "inner.x") {
      // The analyzer cannot be built: the whole value is one term.
      EXPECT_EQ(text.Analyzer(), nullptr);
      EXPECT_NE(text.Analyze().Frequencies.Find("Some Text"), nullptr);
    } else {
      EXPECT_EQ(text.Analyzer(), im_->AnalyzerNamed("standard"));
    }
  }
  // Exactly one line: the missing analyzer is looked up for "inner.x" alone.
  EXPECT_THAT(lines, ElementsAre("trovel mapping error using analyzer named: missing_analyzer"));
}

TEST_F(WalkTest, RecordsFollowTagsEmbeddingAndExport) {
  // The same record is used embedded untagged, embedded with a tag, and embedded behind a
  // reference, giving "City", "addr.City" and "Ptr.City".
  Value inner = Value::Record({{"City", {}, true, false, Value("Paris")}});
  Value rec = Value::Record({
      {"Title", {{"json", "title,omitempty"}}, true, false, Value("Hi")},
      {"Skip", {{"json", "-"}}, true, false, Value("no")},
      {"Hidden", {}, false, false, Value("no")},
      {"Plain", {{"xml", "ignored"}}, true, false, Value("p")},
      {"Opts", {{"json", ",omitempty"}}, true, false, Value("o")},
      {"Base", {}, true, true, inner},
      {"Named", {{"json", "addr"}}, true, true, inner},
      {"Ptr", {}, true, true, Value::Reference(inner)},
      {"Renamed", {{"custom", "other"}}, true, false, Value("c")},
  });
  document::Document doc = map(rec);
  EXPECT_THAT(
      fieldsOf(doc),
      ElementsAre(FieldInfo{"text", "title", 15, {}}, FieldInfo{"text", "Plain", 15, {}},
                  FieldInfo{"text", "Opts", 15, {}}, FieldInfo{"text", "City", 15, {}},
                  FieldInfo{"text", "addr.City", 15, {}}, FieldInfo{"text", "Ptr.City", 15, {}},
                  FieldInfo{"text", "Renamed", 15, {}}));
  // With another tag key the "json" tags lose their effect: the first field goes back to "Title",
  // and the last now takes "other" from its "custom" tag.
  im_->DefaultMapping.StructTagKey = "custom";
  doc = map(rec);
  EXPECT_EQ(fieldsOf(doc).back().name, "other");
  EXPECT_EQ(fieldsOf(doc).front().name, "Title");
}

TEST_F(WalkTest, TextRenderingValuesFeedExplicitTextMappings) {
  // The value has both text and an entry, to show that the two are handled independently.
  Value point = Value::Map({{"lat", Value(1.5)}});
  point.SetTextRenderer([] { return std::optional<std::string>("1.5,0"); });
  // Has a renderer that gives none and no entries, so even an explicit text mapping gets nothing
  // from it.
  Value failing = Value::Map({});
  failing.SetTextRenderer([] { return std::optional<std::string>(); });
  im_->DefaultMapping.AddFieldMappingsAt("where", {NewTextFieldMapping()});
  im_->DefaultMapping.AddFieldMappingsAt("fails", {NewTextFieldMapping()});
  document::Document doc = map(Value::Map({{"where", point}, {"fails", failing}, {"dyn", point}}));
  // "dyn" has no mapping at its path, so its renderer is not consulted and only the entry inside
  // is indexed.
  EXPECT_THAT(fieldsOf(doc), ElementsAre(FieldInfo{"text", "where", 15, {}},
                                         FieldInfo{"number", "where.lat", 11, {}},
                                         FieldInfo{"number", "dyn.lat", 11, {}}));
  EXPECT_EQ(doc.Fields[0]->Value(), "1.5,0");
}

TEST_F(WalkTest, OddNamesAndHugeStrings) {
  // 4 << 20 is 4194304 bytes, without a space to split on.
  std::string huge(4 << 20, 'x');
  // The walk visits entries rather than looking keys up, so both entries with an empty key count.
  // The first gives the name "", the second holds another empty key and gives ".".
  document::Document doc = map(Value::Map({{"", Value("empty key")},
                                           {"a.b", Value("dotted")},
                                           {"big", Value(huge)},
                                           {"", Value::Map({{"", Value("two empties")}})}}));
  EXPECT_THAT(fieldsOf(doc),
              ElementsAre(FieldInfo{"text", "", 15, {}}, FieldInfo{"text", "a.b", 15, {}},
                          FieldInfo{"text", "big", 15, {}}, FieldInfo{"text", ".", 15, {}}));
  EXPECT_EQ(doc.Fields[2]->Value().size(), huge.size());
  // The unbroken run of letters has to come out of analysis as one token.
  EXPECT_EQ(doc.Fields[2]->Analyze().Length, 1);
}

TEST_F(WalkTest, DeepNestingIsBoundedNotOverflowed) {
  // Wraps the leaf in `depth` lists and puts that beside "top" in a root list, so the leaf has
  // depth + 1 array positions.
  auto nested = [](int depth) {
    Value v("leaf");
    for (int i = 0; i < depth; ++i) v = Value::List({std::move(v)});
    return Value::List({Value("top"), std::move(v)});
  };
  // The root list is level 1; the leaf sits below `depth` more lists.
  document::Document shallow = map(nested(kMaxWalkDepth - 2));
  // With kMaxWalkDepth - 2 wrappers the innermost list is at level kMaxWalkDepth - 1, within the
  // limit. The leaf needs no level of its own, since processProperty handles it directly.
  ASSERT_EQ(shallow.Fields.size(), 2u);
  EXPECT_EQ(shallow.Fields[1]->ArrayPositions().size(), static_cast<size_t>(kMaxWalkDepth - 1));

  document::Document deep = map(nested(10000));
  // Only the branch that is too deep is lost; its sibling and "_all" are still there.
  ASSERT_EQ(deep.Fields.size(), 1u);
  EXPECT_EQ(deep.Fields[0]->Value(), "top");
  EXPECT_EQ(deep.CompositeFields.size(), 1u);

  // Maps count towards the limit just as lists do, and here the only leaf lies beyond it.
  Value chain("end");
  for (int i = 0; i < 10000; ++i) chain = Value::Map({{"k", std::move(chain)}});
  EXPECT_TRUE(map(chain).Fields.empty());
}

// Threads share one mapping whose cache is still empty: the first lookups race to build.
TEST_F(WalkTest, ConcurrentMappingSharesTheMapping) {
  std::vector<std::thread> threads;
  // One slot for each thread, sized before they start, so the counts need no lock.
  std::vector<size_t> counts(4);
  for (size_t t = 0; t < counts.size(); ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([this, t, &counts] {
      for (int i = 0; i < 50; ++i) {
        document::Document doc(std::to_string(i));
        Value v = Value::Map({{"text", Value("Some words")}, {"when", Value("2020-05-01")}});
        (void)im_->MapDocument(doc, v);
        counts[t] += doc.Fields.size();
      }
    });
  }
  // Joining first makes the counts complete and visible to this thread before they are compared.
  for (auto& th : threads) th.join();
  // 50 documents of two fields each, one text and one datetime, give 100 for each thread.
  EXPECT_EQ(counts, (std::vector<size_t>{100, 100, 100, 100}));
}

TEST(LookupPropertyPath, FollowsMapsReferencesAndRecords) {
  // One path crosses a map, a reference, a record and another map; "B" is matched by field name,
  // as the record has no tags.
  Value v = Value::Map({{"a", Value::Reference(Value::Record({
                                  {"B", {}, true, false, Value::Map({{"c", Value("found")}})},
                                  {"h", {}, false, false, Value("hidden")},
                              }))}});
  const Value* found = lookupPropertyPath(v, "a.B.c");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->AsString(), "found");
  // Unexported fields are invisible to lookups, as they are to the walk.
  EXPECT_EQ(lookupPropertyPath(v, "a.h"), nullptr);
  EXPECT_EQ(lookupPropertyPath(v, "a.B.d"), nullptr);
  // "c" is a string and has no parts, so a path running past a leaf gives null.
  EXPECT_EQ(lookupPropertyPath(v, "a.B.c.d"), nullptr);
  EXPECT_EQ(lookupPropertyPath(Value("x"), "a"), nullptr);
}

}  // namespace
}  // namespace trovel::mapping
