/*
 * Runs the filter over a hand-built token stream, then gives its constructor unusable
 * configurations and compares the exact error texts. The filter test needs no tokenizer: it
 * supplies offsets and positions itself, so surviving tokens can be matched to their original
 * places.
 */
#include "trovel/analysis/token/stop/stop.h"

#include <gtest/gtest.h>

#include "trovel/registry/cache.h"

namespace trovel::analysis::token::stop {
namespace {

TEST(StopTokensFilter, CompactsKeptTokensAndKeepsTheirPositions) {
  auto words = std::make_shared<TokenMap>();
  words->AddToken("the");
  words->AddToken("a");
  std::string text = "the cat a hat the";
  TokenStream s;
  s.AddBlock(5);
  const int64_t starts[] = {0, 4, 8, 10, 14};
  const int64_t lens[] = {3, 3, 1, 3, 3};
  // Positions count from 1, so the words take 1 to 5 and the two kept ones should still report 2
  // and 4.
  for (int i = 0; i < 5; ++i)
    s.Append(Token{starts[i], starts[i] + lens[i],
                   std::span<char>(text).subspan(starts[i], lens[i]), i + 1});
  StopTokensFilter f(words);
  s = f.Filter(std::move(s));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].TermView(), "cat");
  EXPECT_EQ(s[0].Position, 2);
  EXPECT_EQ(s[1].TermView(), "hat");
  EXPECT_EQ(s[1].Position, 4);
  EXPECT_EQ(s[1].Start, 10);
}

TEST(StopTokensFilter, ConstructorErrors) {
  // Registered before the cache is asked for it, so that the last case finds a map whose own
  // constructor fails.
  registry::RegisterTokenMap(
      "stop_test_failing_map",
      [](const ConfigMap&, registry::Cache&) -> Result<std::shared_ptr<const TokenMap>> {
        return Status::Error("no words");
      });
  auto cache = registry::NewCache();
  EXPECT_EQ(StopTokensFilterConstructor(ConfigMap::object(), *cache).status().message(),
            "must specify stop_token_map");
  // The key is present but holds a number, which gives the same error as a missing key.
  EXPECT_EQ(
      StopTokensFilterConstructor(ConfigMap{{"stop_token_map", 1}}, *cache).status().message(),
      "must specify stop_token_map");
  EXPECT_EQ(StopTokensFilterConstructor(ConfigMap{{"stop_token_map", "missing"}}, *cache)
                .status()
                .message(),
            "error building stop words filter: no token map with name or type 'missing' "
            "registered");
  EXPECT_EQ(
      StopTokensFilterConstructor(ConfigMap{{"stop_token_map", "stop_test_failing_map"}}, *cache)
          .status()
          .message(),
      "error building stop words filter: error building token map: no words");
}

}  // namespace
}  // namespace trovel::analysis::token::stop
