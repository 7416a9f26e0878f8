/*
 * Tests the component registry and the per-cache building of named items. Fake constructors are
 * registered under fixed names in the process-wide registry, and the tests then ask a cache for
 * those names and check the pointer identity or exact error text that comes back. Registrations
 * and the two counters outlive a single test, while each fixture test starts with a new cache. The
 * registrations must run before any lookup of a "test_" name, which the fixture's set-up ensures.
 */
#include "trovel/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "trovel/registry/cache.h"

namespace trovel::registry {
namespace {

using ::testing::HasSubstr;

// Yields an empty token stream for any input; the tests compare object addresses and never look at
// tokens.
class FakeTokenizer : public analysis::Tokenizer {
 public:
  analysis::TokenStream Tokenize(std::span<char>) const override { return {}; }
};

// Makes a new object on every call, so two equal pointers prove that a cache returned its stored
// item rather than building again.
std::shared_ptr<const analysis::Analyzer> fakeAnalyzer() {
  return std::make_shared<analysis::Analyzer>(
      std::vector<std::shared_ptr<const analysis::CharFilter>>{}, std::make_shared<FakeTokenizer>(),
      std::vector<std::shared_ptr<const analysis::TokenFilter>>{});
}

// Registrations shared by the tests of this file, made once like start-up code would.
std::atomic<int> gSlowBuilds{0};
std::atomic<int> gFlakyCalls{0};

// Runs before every fixture test, but the body must execute only once per process: registering a
// name a second time ends the process, as the death test below shows.
void registerTestComponents() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAnalyzer(
        "test_plain",
        [](const ConfigMap&, Cache&) -> Result<std::shared_ptr<const analysis::Analyzer>> {
          return fakeAnalyzer();
        });
    RegisterAnalyzer(
        "test_failing",
        [](const ConfigMap&, Cache&) -> Result<std::shared_ptr<const analysis::Analyzer>> {
          return Status::Error("boom");
        });
    // Fails on its first call only, to show a failed build leaves nothing behind.
    RegisterAnalyzer(
        "test_flaky",
        [](const ConfigMap&, Cache&) -> Result<std::shared_ptr<const analysis::Analyzer>> {
          // fetch_add returns the value before the increment: the first call sees 0 and fails, the
          // second sees 1 and builds.
          if (gFlakyCalls.fetch_add(1) == 0)
            return Status::Error("not yet");
          return fakeAnalyzer();
        });
    // Slow enough that concurrent first requests overlap in the build.
    RegisterAnalyzer(
        "test_slow",
        [](const ConfigMap&, Cache&) -> Result<std::shared_ptr<const analysis::Analyzer>> {
          gSlowBuilds.fetch_add(1);
          // Holds the build open for 5 ms after it has been counted, so other threads can arrive
          // before there is a stored item.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return fakeAnalyzer();
        });
    RegisterTokenizer(
        "test_tok",
        [](const ConfigMap&, Cache&) -> Result<std::shared_ptr<const analysis::Tokenizer>> {
          // The pointer is converted to the const base type explicitly, leaving only the
          // conversion into Result to be implicit.
          return std::shared_ptr<const analysis::Tokenizer>(std::make_shared<FakeTokenizer>());
        });
    // A composite: fetches its tokenizer from the same cache while being built.
    RegisterAnalyzer(
        "test_composite",
        [](const ConfigMap&, Cache& cache) -> Result<std::shared_ptr<const analysis::Analyzer>> {
          // A failed tokenizer lookup returns from this lambda with its error, so the composite's
          // own build fails too.
          TROVEL_ASSIGN_OR_RETURN(auto tok, cache.TokenizerNamed("test_tok"));
          return std::shared_ptr<const analysis::Analyzer>(std::make_shared<analysis::Analyzer>(
              std::vector<std::shared_ptr<const analysis::CharFilter>>{}, std::move(tok),
              std::vector<std::shared_ptr<const analysis::TokenFilter>>{}));
        });
    // The store types are only named here, so an empty constructor stands in.
    RegisterKVStore("test_store", KVStoreConstructor{});
  });
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { registerTestComponents(); }
  // GoogleTest constructs a new fixture object for each test, so nothing stored here by one test
  // is seen by another.
  std::unique_ptr<Cache> cache_ = NewCache();
};

TEST(ConstructorTable, RefusesDuplicateWithKindInMessage) {
  ConstructorTable<AnalyzerConstructor> table("analyzer");
  AnalyzerConstructor ctor = [](const ConfigMap&,
                                Cache&) -> Result<std::shared_ptr<const analysis::Analyzer>> {
    return fakeAnalyzer();
  };
  ASSERT_TRUE(table.Add("x", ctor).ok());
  // The name alone decides: the same constructor under "x" is still refused. A bare table reports
  // this as a Status, and the first entry stays in place.
  Status dup = table.Add("x", ctor);
  EXPECT_EQ(dup.message(), "attempted to register duplicate analyzer named 'x'");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(table.Find("x"), nullptr);
  EXPECT_EQ(table.Find("y"), nullptr);
}

TEST(RegistryDeathTest, DuplicateRegistrationStopsTheProcess) {
  // In this style the child process re-runs the test binary up to the death statement. The
  // registrations inside EXPECT_DEATH happen in the child only, so the parent's registry never
  // gains these names.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto ctor = [](const ConfigMap&, Cache&) -> Result<std::shared_ptr<const analysis::Tokenizer>> {
    return std::shared_ptr<const analysis::Tokenizer>(std::make_shared<FakeTokenizer>());
  };
  EXPECT_DEATH(
      {
        RegisterTokenizer("death_dup", ctor);
        RegisterTokenizer("death_dup", ctor);
      },
      "attempted to register duplicate tokenizer named 'death_dup'");
  EXPECT_DEATH(
      {
        RegisterIndexType("death_idx", nullptr);
        RegisterIndexType("death_idx", nullptr);
      },
      "attempted to register duplicate index encoding named 'death_idx'");
}

TEST_F(RegistryTest, BuildErrors) {
  auto missing = cache_->AnalyzerNamed("french");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.status().message(), "no analyzer with name or type 'french' registered");

  auto failing = cache_->AnalyzerNamed("test_failing");
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.status().message(), "error building analyzer: boom");
  // The outer message adds the "error building analyzer" prefix, while the constructor's own
  // status stays reachable as the cause.
  EXPECT_EQ(failing.status().Cause().message(), "boom");

  auto tok = cache_->TokenizerNamed("nope");
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.status().message(), "no tokenizer with name or type 'nope' registered");
  EXPECT_EQ(cache_->TokenMapNamed("nope").status().message(),
            "no token map with name or type 'nope' registered");
  EXPECT_EQ(cache_->TokenFilterNamed("nope").status().message(),
            "no token filter with name or type 'nope' registered");
  EXPECT_EQ(cache_->CharFilterNamed("nope").status().message(),
            "no char filter with name or type 'nope' registered");
  EXPECT_EQ(cache_->DateTimeParserNamed("nope").status().message(),
            "no date time parser with name or type 'nope' registered");
}

TEST_F(RegistryTest, NamedReturnsOneStoredItemAndFailuresAreNotCached) {
  auto a = cache_->AnalyzerNamed("test_plain");
  auto b = cache_->AnalyzerNamed("test_plain");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());

  // Another cache builds its own.
  auto other = NewCache()->AnalyzerNamed("test_plain");
  ASSERT_TRUE(other);
  // The temporary cache is already destroyed here, but `other` shares ownership of its analyzer.
  // Both objects are alive, so their addresses can't coincide by reuse.
  EXPECT_NE(other->get(), a->get());

  // The call counter belongs to the process, not to the cache, so this must stay the first request
  // for "test_flaky" anywhere in the binary.
  EXPECT_FALSE(cache_->AnalyzerNamed("test_flaky"));
  EXPECT_TRUE(cache_->AnalyzerNamed("test_flaky"));
}

// The constructor calls back into the cache that is running it. A cache holding a non-recursive
// lock across a build would hang here.
TEST_F(RegistryTest, CompositeBuildReentersTheCache) {
  auto composite = cache_->AnalyzerNamed("test_composite");
  ASSERT_TRUE(composite) << composite.status();
  auto tok = cache_->TokenizerNamed("test_tok");
  ASSERT_TRUE(tok);
  // The same address shows that the nested lookup stored its tokenizer under its own name, where
  // the later direct lookup found it.
  EXPECT_EQ((*composite)->Tokenizer.get(), tok->get());
}

TEST_F(RegistryTest, ConcurrentFirstRequestsShareOneStoredItem) {
  constexpr int kThreads = 16;
  // Sized before the threads start, so each writes its own element without a lock and no
  // reallocation can occur.
  std::vector<const analysis::Analyzer*> got(kThreads);
  {
    // The inner scope matters: destroying the jthreads joins them, so all writes to `got` are
    // finished before it is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto r = cache_->AnalyzerNamed("test_slow");
        got[i] = r ? r->get() : nullptr;
      });
    }
  }
  ASSERT_NE(got[0], nullptr);
  for (const analysis::Analyzer* p : got) EXPECT_EQ(p, got[0]);
  // Only a lower bound: several threads may each run the constructor, provided all of them receive
  // the one stored item.
  EXPECT_GE(gSlowBuilds.load(), 1);
}

TEST_F(RegistryTest, DefineErrors) {
  ConfigMap cfg = {{"type", "test_plain"}};
  auto first = cache_->DefineAnalyzer("mine", cfg);
  ASSERT_TRUE(first) << first.status();
  auto second = cache_->DefineAnalyzer("mine", cfg);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.status().message(), "analyzer named 'mine' already defined");
  // A defined item is what a later lookup by that name returns.
  auto named = cache_->AnalyzerNamed("mine");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->get(), first->get());

  EXPECT_EQ(cache_->DefineAnalyzer("x", ConfigMap::object()).status().message(),
            "'type' property is not defined");
  EXPECT_EQ(cache_->DefineAnalyzer("x", ConfigMap{{"type", 3}}).status().message(),
            "'type' property must be a string, not int");
  EXPECT_EQ(cache_->DefineTokenizer("t", ConfigMap::object()).status().message(),
            "cannot resolve 't' tokenizer type: 'type' property is not defined");
  EXPECT_EQ(cache_->DefineTokenizer("t", ConfigMap{{"type", "zzz"}}).status().message(),
            "no tokenizer with name or type 'zzz' registered");
  // A failed definition stores nothing.
  EXPECT_FALSE(cache_->AnalyzerNamed("x"));

  // Going to the tokenizer cache directly passes the type name as an argument, so the config needs
  // no 'type' property.
  auto viaKind = cache_->Tokenizers.DefineTokenizer("tt", "test_tok", ConfigMap::object(), *cache_);
  ASSERT_TRUE(viaKind);
  EXPECT_EQ(cache_->Tokenizers.DefineTokenizer("tt", "test_tok", ConfigMap::object(), *cache_)
                .status()
                .message(),
            "tokenizer named 'tt' already defined");
}

TEST_F(RegistryTest, ConcurrentCacheDefineItemReportsSentinel) {
  ConcurrentCache<analysis::Analyzer> cc;
  auto build = [](std::string_view typeName, const ConfigMap& config,
                  Cache& cache) -> Result<std::shared_ptr<const analysis::Analyzer>> {
    return AnalyzerBuild(typeName, config, cache);
  };
  // The unary plus turns the captureless lambda into a plain function pointer.
  ASSERT_TRUE(cc.DefineItem("n", "test_plain", ConfigMap::object(), *cache_, +build));
  auto again = cc.DefineItem("n", "test_plain", ConfigMap::object(), *cache_, +build);
  ASSERT_FALSE(again);
  // The generic cache reports a sentinel without kind or name, unlike the "tokenizer named 'tt'"
  // wording seen through DefineTokenizer.
  EXPECT_TRUE(again.status().Is(ErrAlreadyDefined()));
  EXPECT_EQ(again.status().message(), "item already defined");
}

TEST_F(RegistryTest, StoreLookupIsNullWhenAbsent) {
  EXPECT_EQ(KVStoreConstructorByName("no_such_store"), nullptr);
  EXPECT_EQ(IndexTypeConstructorByName("no_such_type"), nullptr);
  const KVStoreConstructor* ctor = KVStoreConstructorByName("test_store");
  // The result points at the registered entry, so it is non-null even though the constructor
  // registered there is an empty one.
  ASSERT_NE(ctor, nullptr);
}

}  // namespace
}  // namespace trovel::registry
