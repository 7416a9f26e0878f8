/*
 * Exercises the flexible parser through its registry constructor, from configuration errors to
 * calendar limits. Most tests build a parser with build() and compare the returned Instant, or the
 * kind of error, with a fixed expectation. The constructor is called directly, so nothing has to
 * be registered first.
 */
#include "trovel/analysis/datetime/flexible/flexible.h"

#include <gtest/gtest.h>

#include "trovel/registry/cache.h"

namespace trovel::analysis::datetime::flexible {
namespace {

// The cache may end with this call because the constructor does not use it. On failure the test is
// marked failed and null is returned, which is why callers assert on the pointer.
std::shared_ptr<const analysis::DateTimeParser> build(const ConfigMap& config) {
  auto cache = registry::NewCache();
  auto parser = DateTimeParserConstructor(config, *cache);
  EXPECT_TRUE(parser.ok()) << parser.status();
  return parser.ok() ? *parser : nullptr;
}

TEST(FlexibleParser, ConstructorNeedsAListOfLayouts) {
  auto cache = registry::NewCache();
  // In turn: no "layouts" key, a string, a number, and a configuration that is not an object at
  // all.
  for (const ConfigMap& config : {ConfigMap::object(), ConfigMap{{"layouts", "%Y"}},
                                  ConfigMap{{"layouts", 3}}, ConfigMap()}) {
    SCOPED_TRACE(config.dump());
    auto parser = DateTimeParserConstructor(config, *cache);
    ASSERT_FALSE(parser.ok());
    EXPECT_EQ(parser.status().message(), "must specify layouts");
  }
}

TEST(FlexibleParser, RejectsUnknownDirective) {
  auto cache = registry::NewCache();
  auto parser = DateTimeParserConstructor(ConfigMap{{"layouts", {"%Y-%Q"}}}, *cache);
  ASSERT_FALSE(parser.ok());
  EXPECT_EQ(parser.status().message(), "invalid layout '%Y-%Q': unknown directive '%Q'");
  // Here the "%" stands last, with no directive letter after it.
  parser = DateTimeParserConstructor(ConfigMap{{"layouts", {"%Y%"}}}, *cache);
  EXPECT_FALSE(parser.ok());
}

TEST(FlexibleParser, TriesStringLayoutsInOrderSkippingOthers) {
  // "%Y %%%H" splits into %Y, a space, a literal "%" and %H. The 7 and the null must vanish
  // without an error.
  auto parser = build(ConfigMap{{"layouts", {7, "%d/%m/%Y", nullptr, "%Y %%%H"}}});
  ASSERT_NE(parser, nullptr);
  auto* flex = dynamic_cast<const DateTimeParser*>(parser.get());
  ASSERT_NE(flex, nullptr);
  EXPECT_EQ(flex->Layouts(), (std::vector<std::string>{"%d/%m/%Y", "%Y %%%H"}));

  auto a = parser->ParseDateTime("01/05/2020");
  ASSERT_TRUE(a.ok()) << a.status();
  EXPECT_EQ(*a, (Instant{1588291200, 0}));
  // Month and day are missing from this layout and stay at 1 January, so the result is five hours
  // after the epoch.
  auto b = parser->ParseDateTime("1970 %05");
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_EQ(*b, (Instant{5 * 3600, 0}));
  // The first layout reads "20" as the day and then wants "/"; the second reads the year and then
  // wants a space.
  auto c = parser->ParseDateTime("2020-05-01");
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.status().Is(ErrInvalidDateTime()));
}

TEST(FlexibleParser, NoLayoutsParsesNothing) {
  auto parser = build(ConfigMap{{"layouts", ConfigMap::array()}});
  ASSERT_NE(parser, nullptr);
  EXPECT_TRUE(parser->ParseDateTime("").status().Is(ErrInvalidDateTime()));
}

// Ranges and calendar rules, through one layout with every field.
TEST(FlexibleParser, ValidatesRangesAndCalendar) {
  auto parser = build(ConfigMap{{"layouts", {"%Y-%m-%dT%H:%M:%S%f%z"}}});
  ASSERT_NE(parser, nullptr);
  struct Case {
    std::string_view text;
    std::optional<Instant> want;
  };
  // The less obvious rows: 2000 is a leap year but 1900 is not; "-23:59" moves midnight forward by
  // 86340 seconds; in "00:00:00.Z" the dot has no digit after it, so it is left in place and %z
  // rejects it; "+0100" lacks the colon; a trailing space leaves input unread.
  const Case kCases[] = {
      {"2020-02-29T00:00:00Z", Instant{1582934400, 0}},
      {"2000-02-29T00:00:00Z", Instant{951782400, 0}},
      {"2021-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2021-02-30T00:00:00Z", std::nullopt},
      {"2021-04-31T00:00:00Z", std::nullopt},
      {"2021-12-31T23:59:59Z", Instant{1640995199, 0}},
      {"2021-13-01T00:00:00Z", std::nullopt},
      {"2021-00-01T00:00:00Z", std::nullopt},
      {"2021-01-00T00:00:00Z", std::nullopt},
      {"2021-01-01T24:00:00Z", std::nullopt},
      {"2021-01-01T23:60:00Z", std::nullopt},
      {"2021-01-01T23:59:60Z", std::nullopt},
      {"2021-01-01T00:00:00+24:00", std::nullopt},
      {"2021-01-01T00:00:00+23:60", std::nullopt},
      {"2021-01-01T00:00:00+0100", std::nullopt},
      {"1970-01-01T00:00:00-23:59", Instant{86340, 0}},
      {"0000-01-01T00:00:00Z", Instant{-62167219200, 0}},
      {"9999-12-31T23:59:59.999999999Z", Instant{253402300799, 999999999}},
      {"1970-01-01T00:00:00.123456789Z", Instant{0, 123456789}},
      {"1970-01-01T00:00:00.1234567891Z", std::nullopt},
      {"1970-01-01T00:00:00.Z", std::nullopt},
      {"1970-01-01T00:00:00", std::nullopt},
      {"+970-01-01T00:00:00Z", std::nullopt},
      {"1970-01-01T00:00:00Z ", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto got = parser->ParseDateTime(c.text);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.status();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.status().Is(ErrInvalidDateTime()));
    }
  }
}

TEST(FlexibleParser, HugeInputFailsCleanly) {
  auto parser = build(ConfigMap{{"layouts", {"%Y-%m-%d", "%Y-%m-%dT%H:%M:%S%f"}}});
  ASSERT_NE(parser, nullptr);
  // The date-only layout matches the first ten characters and fails on what is left; the other
  // gives up at the tenth fraction digit, long before the end of the megabyte.
  std::string huge = "2020-05-01T10:20:30." + std::string(1 << 20, '9');
  EXPECT_FALSE(parser->ParseDateTime(huge).ok());
  EXPECT_FALSE(parser->ParseDateTime(std::string(1 << 20, '2')).ok());
}

}  // namespace
}  // namespace trovel::analysis::datetime::flexible
