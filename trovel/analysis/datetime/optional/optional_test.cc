/*
 * Checks which strings the default parser takes for a date-time and which it leaves as text. One
 * parser runs through a table where nullopt means that parsing must fail with ErrInvalidDateTime.
 * Ordinary sentences and near misses are listed beside valid dates, since accepting one of them
 * would change how a string is indexed.
 */
#include "trovel/analysis/datetime/optional/optional.h"

#include <gtest/gtest.h>

namespace trovel::analysis::datetime::optional {
namespace {

TEST(DateTimeOptional, AcceptsTheStrictForms) {
  auto cache = registry::NewCache();
  // A "layouts" value of 1 makes the flexible constructor fail; success here shows that the
  // configuration is ignored.
  auto parser = DateTimeParserConstructor(ConfigMap{{"layouts", 1}}, *cache);
  ASSERT_TRUE(parser.ok()) << parser.status();
  struct Case {
    std::string_view text;
    std::optional<Instant> want;
  };
  constexpr int64_t kMay1 = 1588291200;  // 2020-05-01T00:00:00Z
  // 37230 is 10:20:30 in seconds (36000 + 1200 + 30). The zone "-01:30" adds 5400 to reach UTC.
  // The year 2300 lies beyond what a signed 64-bit count of nanoseconds since 1970 can hold, so it
  // needs the separate seconds field.
  const Case kCases[] = {
      {"2020-05-01T10:20:30.5+02:00", Instant{kMay1 + 8 * 3600 + 20 * 60 + 30, 500000000}},
      {"2020-05-01T10:20:30Z", Instant{kMay1 + 37230, 0}},
      {"2020-05-01T10:20:30-01:30", Instant{kMay1 + 37230 + 5400, 0}},
      {"2020-05-01T10:20:30", Instant{kMay1 + 37230, 0}},
      {"2020-05-01T10:20:30.25", Instant{kMay1 + 37230, 250000000}},
      {"2020-05-01 10:20:30", Instant{kMay1 + 37230, 0}},
      {"2020-05-01 10:20:30.000000001", Instant{kMay1 + 37230, 1}},
      {"2020-05-01", Instant{kMay1, 0}},
      {"2300-01-01", Instant{10413792000, 0}},
      {"2020-5-1", std::nullopt},
      {"May 1 2020", std::nullopt},
      {"", std::nullopt},
      {"Bonjour à tous", std::nullopt},
      {"The quick brown fox jumps over the lazy dog", std::nullopt},
      {"2020-05-01 and more words", std::nullopt},
      {" 2020-05-01", std::nullopt},
      {"2020-05-01T", std::nullopt},
      {"2021-02-30", std::nullopt},
      {"2020-05-01 25:00:00", std::nullopt},
      {"25:00:00", std::nullopt},
      {"2020-05-01T10:20", std::nullopt},
      {"2020-05-01t10:20:30Z", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto got = (*parser)->ParseDateTime(c.text);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.status();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.status().Is(ErrInvalidDateTime()));
      EXPECT_EQ(got.status().message(), "unable to parse datetime with any of the layouts");
    }
  }
}

}  // namespace
}  // namespace trovel::analysis::datetime::optional
