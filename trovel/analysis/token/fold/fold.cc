/*
 * Folds Latin letters to their base letters by walking a term's code points and building the
 * result in a scratch string. Each Latin letter outside ASCII is first looked up in a small table
 * of spellings, then decomposed by ICU with its marks left out; other scripts are copied byte for
 * byte. The scratch text is copied back over the term, or into a buffer of the stream when it has
 * grown.
 */
#include "trovel/analysis/token/fold/fold.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <cstring>
#include <string>
#include <string_view>

#include "trovel/base/utf8.h"

namespace trovel::analysis::token::fold {

namespace {

// Latin letters with no canonical or compatibility decomposition into a base letter.
std::string_view spelledOut(UChar32 c) {
  switch (c) {
    case 0x00E6:  // æ
      return "ae";
    case 0x00C6:
      return "AE";
    case 0x0153:  // œ
      return "oe";
    case 0x0152:
      return "OE";
    case 0x00DF:  // ß
      return "ss";
    case 0x1E9E:
      return "SS";
    case 0x00F8:  // ø
      return "o";
    case 0x00D8:
      return "O";
    case 0x0142:  // ł
      return "l";
    case 0x0141:
      return "L";
    case 0x0111:  // đ
      return "d";
    case 0x0110:
      return "D";
    case 0x00F0:  // ð
      return "d";
    case 0x00D0:
      return "D";
    case 0x00FE:  // þ
      return "th";
    case 0x00DE:
      return "TH";
    case 0x0131:  // dotless ı
      return "i";
    case 0x0127:  // ħ
      return "h";
    case 0x0126:
      return "H";
    default:
      return {};
  }
}

// Digits and punctuation belong to no single script, so they count as not Latin, and a mark after
// "1" is kept.
bool isLatin(UChar32 c) {
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(c, &err) == USCRIPT_LATIN && U_SUCCESS(err);
}

bool isMark(UChar32 c) { return u_charType(c) == U_NON_SPACING_MARK; }

// The compatibility decomposition: it opens ligatures too. Shared, immutable, thread-safe.
const UNormalizer2* decomposer() {
  // Set up once, on the first call; a failure is remembered too, as null, and every later call
  // returns it.
  static const UNormalizer2* kNFKD = [] {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFKDInstance(&err);
    return U_SUCCESS(err) ? n : nullptr;
  }();
  return kNFKD;
}

void appendRune(std::string& out, UChar32 c) {
  char buf[4];
  out.append(buf, utf8::Encode(static_cast<char32_t>(c), buf));
}

// Appends the folded form of the Latin letter `c`.
void foldLatin(std::string& out, UChar32 c, const UNormalizer2* nfkd) {
  if (std::string_view s = spelledOut(c); !s.empty()) {
    out += s;
    return;
  }
  UChar decomposed[32];
  UErrorCode err = U_ZERO_ERROR;
  // A missing decomposer, a letter without a decomposition and a result too long for the array all
  // end in the same way: the letter is kept.
  const int32_t n = nfkd == nullptr ? -1 : unorm2_getDecomposition(nfkd, c, decomposed, 32, &err);
  if (n < 0 || U_FAILURE(err)) {
    appendRune(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 d;
    U16_NEXT(decomposed, i, n, d);
    if (isMark(d))
      continue;
    // The base letter may itself need spelling out: ǿ decomposes into ø and an acute, and the ø
    // then gives "o".
    if (std::string_view s = spelledOut(d); !s.empty())
      out += s;
    else
      appendRune(out, d);
  }
}

}  // namespace

// Works in one pass from the first non-ASCII byte, carrying afterLatin to decide the fate of a
// combining mark. The term is read to its end before anything is written back, since folded text
// may run ahead of the bytes read.
std::span<char> FoldLatin(std::span<char> term, TokenStream& owner, std::string& scratch) {
  const char* s = term.data();
  const auto n = static_cast<int32_t>(term.size());
  int32_t firstWide = 0;
  while (firstWide < n && static_cast<unsigned char>(s[firstWide]) < 0x80) ++firstWide;
  if (firstWide == n)
    return term;

  const UNormalizer2* nfkd = decomposer();
  // assign also discards what the previous term left in the scratch string.
  scratch.assign(s, static_cast<size_t>(firstWide));
  // The last ASCII byte may be the base of a mark that follows: in "e" plus U+0301 the mark is
  // dropped only because this starts as true.
  bool afterLatin = firstWide > 0 && isLatin(static_cast<unsigned char>(s[firstWide - 1]));
  for (int32_t i = firstWide; i < n;) {
    const int32_t start = i;
    const utf8::Decoded d = utf8::Decode(std::string_view(s + i, static_cast<size_t>(n - i)));
    i += static_cast<int32_t>(d.Width);
    const auto c = static_cast<UChar32>(d.CodePoint);
    if (!d.Valid) {  // an ill-formed sequence, kept as it is
      scratch.append(s + start, static_cast<size_t>(i - start));
      afterLatin = false;
      continue;
    }
    if (c < 0x80) {
      scratch += static_cast<char>(c);
      afterLatin = isLatin(c);
      continue;
    }
    // Tested before the script, as a combining mark is usually not of Latin script itself.
    // afterLatin stays unchanged, so several marks in a row share the fate of the first.
    if (isMark(c)) {
      if (!afterLatin)
        scratch.append(s + start, static_cast<size_t>(i - start));
      continue;
    }
    afterLatin = isLatin(c);
    if (afterLatin)
      foldLatin(scratch, c, nfkd);
    else
      scratch.append(s + start, static_cast<size_t>(i - start));
  }
  // "straße" and "strasse" are both 7 bytes, so that term stays in place; ŉ grows from 2 bytes to
  // 3 and needs the stream's buffer.
  std::span<char> out = scratch.size() <= term.size() ? term.first(scratch.size())
                                                      : owner.AllocateTerm(scratch.size());
  std::memcpy(out.data(), scratch.data(), scratch.size());
  return out;
}

TokenStream FoldFilter::Filter(TokenStream input) const {
  // One string for the whole stream, so its capacity is reused from term to term.
  std::string scratch;
  for (Token* t : input) t->Term = FoldLatin(t->Term, input, scratch);
  return input;
}

Result<std::shared_ptr<const TokenFilter>> FoldFilterConstructor(const ConfigMap& /*config*/,
                                                                 registry::Cache& /*cache*/) {
  // Checked here because FoldLatin has no way to report it: without the data it would quietly keep
  // most accented letters.
  if (decomposer() == nullptr)
    return Status::Error("the platform's decomposition data is missing");
  static const std::shared_ptr<const TokenFilter> kShared = std::make_shared<FoldFilter>();
  return kShared;
}

void Register() { registry::RegisterTokenFilter(kName, FoldFilterConstructor); }

}  // namespace trovel::analysis::token::fold
