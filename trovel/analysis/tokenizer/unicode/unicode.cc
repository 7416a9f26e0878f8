#include "trovel/analysis/tokenizer/unicode/unicode.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace trovel::analysis::tokenizer::unicode {

namespace {

// One word break iterator per thread, opened on first use and reset with each text, and the
// UText each text is opened as: reopening it keeps its buffer, where a fresh one allocates.
// Null when the platform cannot open one (no break data); tokenizing then yields nothing.
class ThreadBreakIterator {
 public:
  ThreadBreakIterator() {
    UErrorCode status = U_ZERO_ERROR;
    bi_ = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
      if (bi_ != nullptr)
        ubrk_close(bi_);
      bi_ = nullptr;
    }
  }
  ~ThreadBreakIterator() {
    if (bi_ != nullptr)
      ubrk_close(bi_);
    utext_close(&text_);
  }
  ThreadBreakIterator(const ThreadBreakIterator&) = delete;
  ThreadBreakIterator& operator=(const ThreadBreakIterator&) = delete;

  UBreakIterator* get() { return bi_; }
  // Open on the last text until the next call reopens it; the break iterator reads a clone.
  UText* text() { return &text_; }

 private:
  UBreakIterator* bi_ = nullptr;
  UText text_ = UTEXT_INITIALIZER;
};

TokenType typeOfRuleStatus(int32_t status) {
  if (status >= UBRK_WORD_NUMBER && status < UBRK_WORD_NUMBER_LIMIT)
    return TokenType::kNumeric;
  if (status >= UBRK_WORD_KANA && status < UBRK_WORD_IDEO_LIMIT)
    return TokenType::kIdeographic;
  return TokenType::kAlphaNumeric;
}

// Room for the tokens still to come, guessed from the average segment length so far.
size_t blockGuess(int64_t end, int64_t length, size_t tokensSoFar) {
  int64_t avg = end / static_cast<int64_t>(tokensSoFar + 1);
  if (avg < 1)
    avg = 1;
  int64_t guess = (length - end) / avg + 1;  // + 1: the token being appended
  return static_cast<size_t>(std::clamp<int64_t>(guess, 1, 1000));
}

}  // namespace

TokenStream UnicodeTokenizer::Tokenize(std::span<char> input) const {
  TokenStream out;
  if (input.empty())
    return out;
  const int64_t length = static_cast<int64_t>(std::min<size_t>(input.size(), INT32_MAX));

  thread_local ThreadBreakIterator tls;
  UBreakIterator* bi = tls.get();
  if (bi == nullptr)
    return out;

  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(tls.text(), input.data(), length, &status);
  if (U_FAILURE(status))
    return out;
  ubrk_setUText(bi, text, &status);
  if (U_FAILURE(status))
    return out;

  int64_t start = ubrk_first(bi);
  if (start < 0)
    start = 0;
  int64_t pos = 1;
  for (int32_t b = ubrk_next(bi); b != UBRK_DONE; b = ubrk_next(bi)) {
    int64_t end = b;
    if (end <= start || end > length)
      break;  // a boundary outside the text ends the walk, like a segmentation error
    int32_t rule = ubrk_getRuleStatus(bi);
    if (rule >= UBRK_WORD_NONE && rule < UBRK_WORD_NONE_LIMIT) {
      start = end;
      continue;
    }
    if (out.BlockFull()) {
      size_t guess = blockGuess(end, length, out.size());
      if (out.empty())
        out.Reserve(guess);
      out.AddBlock(guess);
    }
    Token t;
    t.Term = input.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start));
    t.Start = start;
    t.End = end;
    t.Position = pos++;
    t.Type = typeOfRuleStatus(rule);
    out.Append(t);
    start = end;
  }
  return out;
}

Result<std::shared_ptr<const Tokenizer>> UnicodeTokenizerConstructor(const ConfigMap& /*config*/,
                                                                     registry::Cache& /*cache*/) {
  static const std::shared_ptr<const Tokenizer> kShared = std::make_shared<UnicodeTokenizer>();
  return kShared;
}

void Register() { registry::RegisterTokenizer(kName, UnicodeTokenizerConstructor); }

}  // namespace trovel::analysis::tokenizer::unicode
