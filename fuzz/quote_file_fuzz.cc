// The quote-file decoder on arbitrary bytes: it never crashes, and whatever it accepts encodes
// and decodes back to the same list (decode -> encode -> decode is stable).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/quote/quote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto quotes = app::quote::DecodeQuotes(input);
  if (!quotes)
    return 0;
  std::string encoded = app::quote::EncodeQuotes(*quotes);
  auto again = app::quote::DecodeQuotes(encoded);
  if (!again || *again != *quotes)
    std::abort();
  if (app::quote::EncodeQuotes(*again) != encoded)
    std::abort();
  return 0;
}
