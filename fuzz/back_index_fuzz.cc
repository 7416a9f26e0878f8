// The back index value codec (proto2 wire format) on arbitrary bytes. The input is decoded from a
// heap copy of exactly its size, so reading past it is reported by the address sanitizer.
//
// When decoding succeeds: every entry has its required field; encoding writes exactly
// EncodedSize bytes into a buffer of that size; decoding the encoding gives the same value,
// unknown fields included; encoding again gives the same bytes; decoding into a record that
// already holds a value gives the same result; and the visitor, which walks the bytes without
// building the value, succeeds on the input and sees exactly the (field, term) pairs of the terms
// entries in order. When the visitor fails, decoding fails too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trovel/index/upsidedown/back_index.h"

namespace {

namespace ud = trovel::index::upsidedown;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "back index property violated: %s\n", what);
    std::abort();
  }
}

using Pairs = std::vector<std::pair<uint32_t, std::string>>;

bool visit(std::string_view in, Pairs* out) {
  out->clear();
  return ud::visitBackIndexRow(in,
                               [out](uint32_t field, std::string_view term) {
                                 out->emplace_back(field, std::string(term));
                               })
      .ok();
}

// Encodes into a heap block of exactly EncodedSize bytes.
std::string encode(const ud::BackIndexRowValue& v) {
  const size_t size = ud::EncodedSize(v.TermsEntries, v.StoredEntries, v.unknownFields);
  std::unique_ptr<char[]> buf(new char[size]);
  auto n = ud::EncodeBackIndexRowValue(v.TermsEntries, v.StoredEntries, v.unknownFields,
                                       std::span<char>(buf.get(), size));
  require(n.ok(), "a decoded value encodes");
  require(*n == size, "encoding writes exactly EncodedSize bytes");
  return std::string(buf.get(), *n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> exact(new char[size]);
  if (size)
    std::memcpy(exact.get(), data, size);
  std::string_view input(exact.get(), size);

  ud::BackIndexRowValue value;
  const bool decoded = ud::DecodeBackIndexRowValue(input, &value).ok();
  Pairs visited;
  const bool walked = visit(input, &visited);
  if (!walked)
    require(!decoded, "what the visitor rejects does not decode");
  if (!decoded)
    return 0;
  require(walked, "what decodes can be visited");

  Pairs want;
  for (const auto& e : value.TermsEntries) {
    require(e.Field.has_value(), "terms entry has its field");
    for (const std::string& t : e.Terms) want.emplace_back(*e.Field, t);
  }
  for (const auto& e : value.StoredEntries)
    require(e.Field.has_value(), "store entry has its field");
  require(visited == want, "the visitor sees every (field, term) in order");

  const std::string encoded = encode(value);
  std::unique_ptr<char[]> encodedExact(new char[encoded.size()]);
  if (!encoded.empty())
    std::memcpy(encodedExact.get(), encoded.data(), encoded.size());
  std::string_view encodedView(encodedExact.get(), encoded.size());

  ud::BackIndexRowValue again;
  require(ud::DecodeBackIndexRowValue(encodedView, &again).ok(), "the encoding decodes");
  require(again == value, "decode(encode(v)) == v, unknown fields included");
  require(encode(again) == encoded, "encode -> decode -> encode is stable");

  // Decoding clears what the record held before.
  require(ud::DecodeBackIndexRowValue(encodedView, &again).ok() && again == value,
          "decoding into a used record gives the same value");
  Pairs visitedAgain;
  require(visit(encodedView, &visitedAgain) && visitedAgain == want,
          "the visitor sees the same pairs in the encoding");
  return 0;
}
