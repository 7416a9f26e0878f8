/*
 * Sets up libcurl once per process, and makes arbitrary bytes valid UTF-8 in one forward pass that
 * copies well-formed sequences and puts U+FFFD in place of the rest.
 */
#include "app/bot/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace app::bot {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // A lower second byte here would make an overlong form; after ED, a higher one would make a
      // surrogate.
      if (c == 0xE0)
        lo = 0xA0;
      if (c == 0xED)
        hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0)
        lo = 0x90;
      if (c == 0xF4)
        hi = 0x8F;
    }
    size_t good = 0;  // bytes of a valid prefix of the sequence
    if (len > 0) {
      good = 1;
      while (good < len && i + good < n) {
        unsigned char b = s[i + good];
        unsigned char l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xBF;
        if (b < l || b > h)
          break;
        ++good;
      }
    }
    if (len > 0 && good == len) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // The byte that broke the sequence is read afresh: E2 82 41 gives one U+FFFD, then "A". A
      // byte that cannot start a sequence is skipped alone.
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

}  // namespace app::bot
