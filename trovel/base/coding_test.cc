/*
 * Pins the byte layout and failure results of the integer coding. Hand-written byte strings go
 * through the checked varint readers, then values written by the library are read back by the
 * checked and unchecked ones. The fixed-width part compares stored bytes too, since a round trip
 * alone would not reveal a wrong byte order.
 */
#include "trovel/base/coding.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace trovel {
namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// Every checked reader agrees with Uvarint, which states the rules: 0 for a truncated varint,
// minus the bytes examined on overflow.
TEST(Coding, CheckedVarintReadersAgreeOnBoundariesAndOverflow) {
  struct Case {
    std::string in;
    int n;
    uint64_t v;
  };
  // 0x81 0x01 is 1 + (1 << 7) = 129, and the 0x55 after it must stay unread. Eight bytes carry 56
  // bits, the longest form ReadUvarint decodes in its own loop. In the ten-byte cases the last
  // byte supplies bit 63 alone, so 1 fits and 2 overflows.
  const Case kCases[] = {
      {"", 0, 0},
      {bytes({0x80}), 0, 0},
      {bytes({0x00}), 1, 0},
      {bytes({0x7f}), 1, 127},
      {bytes({0x80, 0x01}), 2, 128},
      {bytes({0x81, 0x01, 0x55}), 2, 129},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), 8, (uint64_t{1} << 56) - 1},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), 10, UINT64_MAX},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), -10, 0},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), -11, 0},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in.size());
    // Starts at a value no case expects, so a zero after a failure shows that Uvarint stored it.
    uint64_t v = 99;
    EXPECT_EQ(Uvarint(c.in, &v), c.n);
    EXPECT_EQ(v, c.v);

    const char* p = c.in.data();
    uint64_t w = 99;
    EXPECT_EQ(ReadUvarint(p, c.in.data() + c.in.size(), w), c.n > 0);
    // On failure the pointer must not have moved, even though the loop has already looked at some
    // bytes.
    EXPECT_EQ(p - c.in.data(), c.n > 0 ? c.n : 0);
    if (c.n > 0) {
      EXPECT_EQ(w, c.v);
    }
  }
}

TEST(Coding, WritersRoundTrip) {
  for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{127}, uint64_t{128}, uint64_t{300},
                     uint64_t{UINT32_MAX}, uint64_t{1} << 35, UINT64_MAX}) {
    SCOPED_TRACE(v);
    std::string s;
    AppendUvarint(s, v);
    EXPECT_EQ(s.size(), UvarintSize(v));
    uint64_t back = 0;
    EXPECT_EQ(Uvarint(s, &back), static_cast<int>(s.size()));
    EXPECT_EQ(back, v);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(s.data());
    EXPECT_EQ(ReadUvarint64Unchecked(q), v);
    EXPECT_EQ(reinterpret_cast<const char*>(q), s.data() + s.size());
    // The 32-bit reader requires a value below 2^32, so the larger ones skip it.
    if (v <= UINT32_MAX) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
      EXPECT_EQ(ReadUvarint32Unchecked(p), v);
      EXPECT_EQ(reinterpret_cast<const char*>(p), s.data() + s.size());
    }
  }

  char buf[8];
  PutFixed16(buf, 0x1234);
  EXPECT_EQ(std::string(buf, 2), bytes({0x34, 0x12}));
  EXPECT_EQ(DecodeFixed16(buf), 0x1234);
  PutFixed32(buf, 0xfedcba98u);
  EXPECT_EQ(std::string(buf, 4), bytes({0x98, 0xba, 0xdc, 0xfe}));
  EXPECT_EQ(DecodeFixed32(buf), 0xfedcba98u);
  PutFixed64(buf, static_cast<uint64_t>(int64_t{-3}));
  EXPECT_EQ(std::string(buf, 8), bytes({0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(static_cast<int64_t>(DecodeFixed64(buf)), -3);
}

}  // namespace
}  // namespace trovel
