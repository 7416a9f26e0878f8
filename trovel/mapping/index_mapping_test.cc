/*
 * Checks an index mapping through its public calls: the exact JSON text, the message Validate
 * returns, the named lookups with their log lines, and the order in which a path picks its
 * analyzer. Tests build small mapping trees by hand and compare names, texts or addresses. The
 * fixture registers the built-in components first, because the default analyzer and parser are
 * resolved by name.
 */
#include "trovel/mapping/index_mapping.h"

#include <gtest/gtest.h>

#include "trovel/builtins/builtins.h"

namespace trovel::mapping {
namespace {

class IndexMappingTest : public ::testing::Test {
 protected:
  // Runs before each test, so RegisterBuiltins is called repeatedly in one process and has to
  // tolerate that.
  void SetUp() override { builtins::RegisterBuiltins(); }
};

TEST_F(IndexMappingTest, DefaultMappingValidatesAndWritesItsJSONForm) {
  auto im = NewIndexMapping();
  EXPECT_TRUE(im->Validate().ok()) << im->Validate();
  EXPECT_EQ(im->ToJSONString(),
            R"({"default_mapping":{"enabled":true,"dynamic":true},"type_field":"_type",)"
            R"("default_type":"_default","default_analyzer":"standard",)"
            R"("default_datetime_parser":"dateTimeOptional","default_field":"_all",)"
            R"("store_dynamic":true,"index_dynamic":true,"docvalues_dynamic":true,"analysis":{}})");
  EXPECT_EQ(im->DefaultSearchField(), "_all");
  // "french" is a field path here, not an analyzer name; nothing maps it, so DefaultAnalyzer is
  // the answer.
  EXPECT_EQ(im->FieldAnalyzer("french"), "standard");
  EXPECT_EQ(im->AnalyzerNameForPath("_all"), "standard");
  EXPECT_EQ(im->AnalyzerNameForPath(""), "standard");
}

TEST_F(IndexMappingTest, JSONFormOfTypesPropertiesAndFields) {
  auto im = NewIndexMapping();
  DocumentMapping quote = NewDocumentStaticMapping();
  FieldMapping text = NewTextFieldMapping();
  text.Analyzer = "standard";
  // The property is created by this call and so is dynamic, although its parent is static; that is
  // why the expected text has "dynamic":true inside "dynamic":false.
  quote.AddFieldMappingsAt("body", {text});
  quote.DefaultAnalyzer = "standard";
  im->AddDocumentMapping("quote", quote);
  // Drops the top-level "docvalues_dynamic" key; the field's own "docvalues" is separate and
  // stays.
  im->DocValuesDynamic = false;
  // The keys go in as "type", "a" and are expected back as "a", "type", since ConfigMap sorts
  // them.
  im->CustomAnalysis.Analyzers["mine"] = ConfigMap{{"type", "standard"}, {"a", 1}};
  EXPECT_EQ(im->ToJSONString(),
            R"({"types":{"quote":{"enabled":true,"dynamic":false,"properties":{"body":{)"
            R"("enabled":true,"dynamic":true,"fields":[{"type":"text","analyzer":"standard",)"
            R"("store":true,"index":true,"include_term_vectors":true,"include_in_all":true,)"
            R"("docvalues":true}]}},"default_analyzer":"standard"}},)"
            R"("default_mapping":{"enabled":true,"dynamic":true},"type_field":"_type",)"
            R"("default_type":"_default","default_analyzer":"standard",)"
            R"("default_datetime_parser":"dateTimeOptional","default_field":"_all",)"
            R"("store_dynamic":true,"index_dynamic":true,)"
            R"("analysis":{"analyzers":{"mine":{"a":1,"type":"standard"}}}})");
  // Names that are not UTF-8 are replaced, not thrown.
  im->DefaultMapping.AddSubDocumentMapping("\xff", NewDocumentMapping());
  // The byte 0xff occurs in no valid UTF-8 text; the three bytes searched for are U+FFFD, the
  // replacement character.
  EXPECT_NE(im->ToJSONString().find("\xef\xbf\xbd"), std::string::npos);
}

// Each case breaks one thing in a fresh mapping, so the expected message can come from that change
// alone. The cases cover the mapping's own defaults, the default mapping and a type mapping.
TEST_F(IndexMappingTest, ValidateReportsTheFirstProblem) {
  struct Case {
    std::string name;
    std::function<void(IndexMappingImpl&)> change;
    std::string error;
  };
  const Case kCases[] = {
      {"default analyzer", [](IndexMappingImpl& im) { im.DefaultAnalyzer = "french"; },
       "no analyzer with name or type 'french' registered"},
      {"default parser", [](IndexMappingImpl& im) { im.DefaultDateTimeParser = "nope"; },
       "no date time parser with name or type 'nope' registered"},
      {"field type",
       [](IndexMappingImpl& im) {
         FieldMapping fm = NewTextFieldMapping();
         fm.Type = "keyword";
         im.DefaultMapping.AddFieldMappingsAt("a", {fm});
       },
       "unknown field type: 'keyword'"},
      {"nested field analyzer",
       [](IndexMappingImpl& im) {
         FieldMapping fm = NewTextFieldMapping();
         fm.Analyzer = "klingon";
         // Puts the bad analyzer at "a.b" of a type mapping, so Validate has to descend through
         // two levels of properties to find it.
         DocumentMapping inner;
         inner.AddFieldMappingsAt("b", {fm});
         DocumentMapping quote;
         quote.AddSubDocumentMapping("a", inner);
         im.AddDocumentMapping("quote", quote);
       },
       "no analyzer with name or type 'klingon' registered"},
      {"date format",
       [](IndexMappingImpl& im) {
         FieldMapping fm = NewDateTimeFieldMapping();
         fm.DateFormat = "someday";
         im.DefaultMapping.AddFieldMappingsAt("d", {fm});
       },
       "no date time parser with name or type 'someday' registered"},
      {"property analyzer",
       [](IndexMappingImpl& im) {
         DocumentMapping sub;
         sub.DefaultAnalyzer = "french";
         im.DefaultMapping.AddSubDocumentMapping("x", sub);
       },
       "no analyzer with name or type 'french' registered"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto im = NewIndexMapping();
    c.change(*im);
    Status s = im->Validate();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.error);
  }
  auto im = NewIndexMapping();
  // Every accepted type name is mapped at once. Analyzer and DateFormat stay empty, so only the
  // type check can fail for these fields.
  for (const char* type : {"text", "number", "datetime", "boolean", "geopoint"}) {
    FieldMapping fm;
    fm.Type = type;
    im->DefaultMapping.AddFieldMappingsAt(type, {fm});
  }
  EXPECT_TRUE(im->Validate().ok());
}

TEST_F(IndexMappingTest, NamedLookupsLogAndReturnNull) {
  std::vector<std::string> lines;
  SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
  auto im = NewIndexMapping();
  EXPECT_EQ(im->AnalyzerNamed("french"), nullptr);
  EXPECT_EQ(im->DateTimeParserNamed("nope"), nullptr);
  auto standard = im->AnalyzerNamed("standard");
  ASSERT_NE(standard, nullptr);
  // Compares pointers: a second lookup must return the same cached object, not an equal new one.
  EXPECT_EQ(im->AnalyzerNamed("standard"), standard);
  // An empty name stands for DefaultDateTimeParser, so this must be the same object as the lookup
  // by that name below.
  auto byDefault = im->DateTimeParserNamed("");
  ASSERT_NE(byDefault, nullptr);
  EXPECT_EQ(byDefault, im->DateTimeParserNamed("dateTimeOptional"));
  SetLogSink(nullptr);
  // Exactly two lines are expected, which also shows that the successful lookups log nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"trovel mapping error using analyzer named: french",
                                             "trovel mapping error using datetime parser named: "
                                             "nope"}));
}

// Gives each source of an analyzer name its own made-up value, so the result tells which step
// answered. The made-up names need not be registered, because AnalyzerNameForPath never resolves
// them.
TEST_F(IndexMappingTest, AnalyzerNameForPathOrder) {
  auto im = NewIndexMapping();
  FieldMapping named = NewTextFieldMapping();
  named.Name = "headline";
  named.Analyzer = "from_field_name";
  FieldMapping plain = NewTextFieldMapping();
  plain.Analyzer = "from_type";
  DocumentMapping article;
  article.AddFieldMappingsAt("title", {plain});
  article.AddFieldMappingsAt("other", {named});
  DocumentMapping meta;
  meta.DefaultAnalyzer = "meta_default";
  article.AddSubDocumentMapping("meta", meta);
  im->AddDocumentMapping("article", article);
  FieldMapping deflt = NewTextFieldMapping();
  deflt.Analyzer = "from_default_mapping";
  im->DefaultMapping.AddFieldMappingsAt("body", {deflt});

  struct Case {
    std::string_view path;
    std::string_view want;
  };
  // "headline" is no property; it is found as the Name of a field mapping under "other".
  // "meta.author" has no mapping of its own and takes the default met at "meta". "missing.title"
  // ends at "standard" although "title" is mapped, because its first element is not a property.
  const Case kCases[] = {
      {"title", "from_type"},   {"headline", "from_field_name"}, {"body", "from_default_mapping"},
      {"meta", "meta_default"}, {"meta.author", "meta_default"}, {"missing.title", "standard"},
      {"french", "standard"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(im->AnalyzerNameForPath(c.path), c.want);
  }
}

TEST_F(IndexMappingTest, PathLookups) {
  DocumentMapping root;
  DocumentMapping a;
  a.AddSubDocumentMapping("b", NewDocumentStaticMapping());
  root.AddSubDocumentMapping("a", a);
  // A property with an empty name lets the checks below tell the empty path from a path that finds
  // nothing.
  root.AddSubDocumentMapping("", NewDocumentDisabledMapping());

  // Addresses are compared with the entries inside root, since root holds its own copies of the
  // mappings passed to it.
  EXPECT_EQ(root.documentMappingForPath("a.b"), &root.Properties.at("a").Properties.at("b"));
  EXPECT_EQ(root.documentMappingForPath("a.c"), nullptr);
  // "a" is found and "c" is not, so the walk stops at "a" and never looks at "d".
  EXPECT_EQ(&root.closestDocMapping("a.c.d"), &root.Properties.at("a"));
  EXPECT_EQ(&root.closestDocMapping("z"), &root);
  // The empty path is one empty element.
  EXPECT_EQ(root.documentMappingForPath(""), &root.Properties.at(""));
  // "." splits into two empty elements: the first finds the property named "", which has no
  // properties of its own for the second.
  EXPECT_EQ(root.documentMappingForPath("."), nullptr);
  EXPECT_EQ(decodePath("a..b"), (std::vector<std::string_view>{"a", "", "b"}));
}

}  // namespace
}  // namespace trovel::mapping
