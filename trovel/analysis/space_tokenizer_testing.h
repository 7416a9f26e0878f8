// For tests and benchmarks: a tokenizer that splits at blanks, so a fixture's terms are exactly
// the words it writes, whatever the text analysis of the engine does.
#pragma once

#include <cstdint>
#include <span>

#include "trovel/analysis/analysis.h"

namespace trovel::analysis::testing {

// Splits at ' '; tokens alias the input, positions count from 1, every token alphanumeric.
class SpaceTokenizer final : public Tokenizer {
 public:
  TokenStream Tokenize(std::span<char> input) const override {
    TokenStream ts;
    int64_t pos = 0;
    for (size_t i = 0; i < input.size();) {
      if (input[i] == ' ') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < input.size() && input[j] != ' ') ++j;
      Token t;
      t.Start = static_cast<int64_t>(i);
      t.End = static_cast<int64_t>(j);
      t.Term = input.subspan(i, j - i);
      t.Position = ++pos;
      ts.Append(t);
      i = j;
    }
    return ts;
  }
};

}  // namespace trovel::analysis::testing
