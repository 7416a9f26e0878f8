/*
 * Tests LightStem from two sides: groups of inflected words must agree on a stem, whatever it is,
 * and single words must give an exact result, which pins down where the cutting stops.
 */
#include "trovel/analysis/token/lightstem/lightstem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trovel::analysis::token::lightstem {
namespace {

// Takes its argument by value because LightStem writes into the bytes; the result is copied out
// before that buffer goes.
std::string stem(std::string in) {
  std::span<char> out = LightStem(std::span<char>(in));
  return std::string(out.data(), out.size());
}

// Each row: words that must share one stem, French and English.
TEST(LightStem, InflectedFormsMeet) {
  // For example "stories" loses "s", then "e", giving "stori", and "story" reaches it by y to i;
  // "chevaux" has its "u" turned into "l" and its "x" cut.
  const std::vector<std::vector<std::string>> kGroups = {
      {"pigeon", "pigeons"},
      {"cheval", "chevaux"},
      {"journal", "journaux"},
      {"bateau", "bateaux"},
      {"cheveu", "cheveux"},
      {"genou", "genoux"},
      {"petit", "petite", "petits", "petites"},
      {"aime", "aimee", "aimees"},  // aimé, aimée, aimées once folded
      {"fromage", "fromages"},
      {"caisse", "caisses"},
      {"story", "stories"},
      {"city", "cities"},
      {"box", "boxes"},
      {"wish", "wishes"},
      {"church", "churches"},
      {"glass", "glasses"},
      {"dog", "dogs", "dog's", "dogs'"},
  };
  for (const auto& group : kGroups) {
    SCOPED_TRACE(group.front());
    for (const std::string& w : group) EXPECT_EQ(stem(w), stem(group.front())) << w;
  }
}

TEST(LightStem, LeavesShortAndUninflectedWordsAlone) {
  struct Case {
    std::string in, want;
  };
  // Some rows do change: "tree" loses one "e" but not the second, which would leave 2 letters.
  const Case kCases[] = {
      {"", ""},
      {"les", "les"},
      {"bus", "bus"},
      {"the", "the"},
      {"vie", "vie"},
      {"play", "play"},
      {"glass", "glass"},
      {"pays", "pay"},
      {"eaux", "eau"},
      {"ils", "ils"},
      {"tree", "tre"},
      {"fly", "fly"},
      // Only ASCII endings are cut, and letters (not bytes) are counted.
      {"\xd0\xb4\xd0\xbe\xd0\xbc", "\xd0\xb4\xd0\xbe\xd0\xbc"},
      {"\xc3\xa9t\xc3\xa9s", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(stem(c.in), c.want);
  }
}

}  // namespace
}  // namespace trovel::analysis::token::lightstem
