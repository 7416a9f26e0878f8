#include "trovel/index/store/gtreap/flat_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace trovel::index::store::gtreap {
namespace {

// Tables of several sizes around the block size, with keys sharing long prefixes (as posting
// rows do) and long enough keys and values to need two-byte lengths, against std::map.
TEST(FlatTable, SearchesMatchTheMap) {
  std::mt19937_64 rng(7);
  for (size_t n : {0, 1, 15, 16, 17, 33, 1000, 5000}) {
    SCOPED_TRACE(n);
    std::map<std::string, std::string> model;
    while (model.size() < n) {
      std::string key = "t" + std::to_string(rng() % 40) + "\xff" + std::to_string(rng() % 5000);
      if (rng() % 50 == 0)
        key.append(200, 'k');
      model[key] = std::string(rng() % 50 == 0 ? 300 : rng() % 4, 'v');
    }
    FlatTable::Builder b;
    for (const auto& [k, v] : model) b.Add(k, v);
    auto table = b.Finish();
    ASSERT_EQ(table->size(), n);
    std::vector<std::string> keys;
    for (const auto& [k, v] : model) keys.push_back(k);
    const auto ordOf = [&](auto it) {
      return static_cast<size_t>(std::distance(model.begin(), it));
    };
    for (int probe = 0; probe < 300; ++probe) {
      std::string target = "t" + std::to_string(rng() % 45);
      if (rng() % 2 == 0)
        target += "\xff" + std::to_string(rng() % 5000);
      if (!keys.empty() && rng() % 4 == 0)
        target = keys[rng() % keys.size()];
      const size_t want = ordOf(model.lower_bound(target));
      EXPECT_EQ(table->LowerBound(target, 0, n), want) << target;
      const size_t lo = n == 0 ? 0 : rng() % n;
      const size_t hi = lo + (n == lo ? 0 : rng() % (n - lo + 1));
      EXPECT_EQ(table->LowerBound(target, lo, hi), std::clamp(want, lo, hi)) << target;
      const size_t from = std::min(want, lo);
      EXPECT_EQ(table->LowerBoundFrom(target, from, n), want) << target;
      // The run of keys with a prefix, from its first key.
      const std::string prefix = target.substr(0, 1 + rng() % target.size());
      const size_t first = ordOf(model.lower_bound(prefix));
      size_t end = first;
      while (end < n && keys[end].starts_with(prefix)) ++end;
      EXPECT_EQ(table->PrefixEnd(prefix, first, n), end) << prefix;
      std::string_view v;
      auto m = model.find(target);
      ASSERT_EQ(table->Find(target, v), m != model.end()) << target;
      if (m != model.end()) {
        EXPECT_EQ(v, m->second);
      }
    }
    // A fresh cursor seeks from nowhere: the first key lands on the first entry.
    if (n > 0) {
      FlatCursor fresh(table.get(), 0, n);
      fresh.seek(keys[0]);
      ASSERT_TRUE(fresh.valid());
      EXPECT_EQ(fresh.key(), keys[0]);
      fresh.seek(keys[n - 1]);
      EXPECT_EQ(fresh.key(), keys[n - 1]);
      fresh.seek(keys[n / 2]);  // backwards
      EXPECT_EQ(fresh.key(), keys[n / 2]);
    }
    // A full walk.
    FlatCursor c(table.get(), 0, n);
    c.moveTo(0);
    for (const auto& [k, v] : model) {
      ASSERT_TRUE(c.valid());
      EXPECT_EQ(c.key(), k);
      EXPECT_EQ(c.value(), v);
      c.next();
    }
    EXPECT_FALSE(c.valid());
  }
}

}  // namespace
}  // namespace trovel::index::store::gtreap
