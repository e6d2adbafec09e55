/*
 * Checks the hash functions against fixed expected values, then checks the streaming digests
 * against the one-shot functions. The fixed values anchor the algorithm itself, so the later tests
 * can use Sum32 and Sum128 as their source of truth. Those cover how input is cut into writes, the
 * byte order and repeatability of Sum, the 64-bit view's sharing of state, and Reset.
 */
#include "lib/murmur3/murmur3.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace orv::murmur3 {
namespace {

// Builds the text byte by byte so that zero bytes count; a string built from a plain literal would
// end at the first one.
std::string Bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

void AppendLittleEndian(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) out.push_back(static_cast<char>(v & 0xff));
}

// Starts from s[3] so that s[0] ends in the low bits: 69 BA 84 63 gives 0x6384BA69. The text must
// hold at least four bytes.
std::uint32_t FirstWordLittleEndian(const std::string& s) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[i]);
  return v;
}

// The published self-check of the reference functions: hash the keys {}, {0}, {0,1}, ...
// {0..254} with seeds 256, 255, ... 1, write the digests in the reference's native
// (little-endian) layout one after another, and hash that text with seed 0; the first four
// bytes of the result, read little-endian, are the verification value.
TEST(Murmur3, ReferenceVerificationValue32) {
  std::string key, digests;
  for (unsigned i = 0; i < 256; ++i) {
    // Hashed before the key grows, so pass i covers i bytes and every tail length occurs. The 256
    // digests make a text of 1024 bytes.
    AppendLittleEndian(digests, Sum32(key, 256 - i), 4);
    key.push_back(static_cast<char>(i));
  }
  EXPECT_EQ(Sum32(digests, 0), 0xB0F57EE3u);
}

TEST(Murmur3, ReferenceVerificationValue128) {
  std::string key, digests;
  for (unsigned i = 0; i < 256; ++i) {
    auto [h1, h2] = Sum128(key, 256 - i);
    AppendLittleEndian(digests, h1, 8);
    AppendLittleEndian(digests, h2, 8);
    key.push_back(static_cast<char>(i));
  }
  auto [h1, h2] = Sum128(digests, 0);
  std::string out;
  AppendLittleEndian(out, h1, 8);
  // Written little-endian, the first four bytes are the low half of h1, so h2 of this last hash is
  // not compared.
  EXPECT_EQ(FirstWordLittleEndian(out), 0x6384BA69u);
}

TEST(Murmur3, PublishedVectors32) {
  struct Case {
    std::string input;
    std::uint32_t seed;
    std::uint32_t want;
  };
  // The keys 21 43 65 87, 21 43 65, 21 43 and 21 step through tails of 0, 3, 2 and 1 bytes. Seed
  // 0x5082EDEE equals the mixed word of 21 43 65 87, so the XOR leaves zero, the same state four
  // zero bytes reach from seed 0; hence both rows expect 0x2362F9DE.
  const Case cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7u},
      {"", 0xffffffffu, 0x81F16F39u},
      {Bytes({0xff, 0xff, 0xff, 0xff}), 0, 0x76293B50u},
      {Bytes({0x21, 0x43, 0x65, 0x87}), 0, 0xF55B516Bu},
      {Bytes({0x21, 0x43, 0x65, 0x87}), 0x5082EDEEu, 0x2362F9DEu},
      {Bytes({0x21, 0x43, 0x65}), 0, 0x7E4A8634u},
      {Bytes({0x21, 0x43}), 0, 0xA0F7B07Au},
      {Bytes({0x21}), 0, 0x72661CF4u},
      {Bytes({0, 0, 0, 0}), 0, 0x2362F9DEu},
      {"Hello, world!", 0x9747b28cu, 0x24884CBAu},
      {"The quick brown fox jumps over the lazy dog", 0x9747b28cu, 0x2FA826CDu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input of " << c.input.size() << " bytes, seed " << c.seed);
    EXPECT_EQ(Sum32(c.input, c.seed), c.want);
    auto d = New32WithSeed(c.seed);
    d.Write(c.input);
    EXPECT_EQ(d.Sum32(), c.want);
  }
}

TEST(Murmur3, PublishedVectors128) {
  // With seed 0 and no input, both halves and the length are zero, and the finisher keeps them so.
  EXPECT_EQ(Sum128("", 0), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  // These 43 bytes are two whole blocks and an 11-byte tail, so the tail reaches both k2 and k1.
  EXPECT_EQ(Sum128("The quick brown fox jumps over the lazy dog", 0),
            std::make_pair(std::uint64_t{0xe34bbc7bbc071b6c}, std::uint64_t{0x7a433ca9c49a9347}));
}

// Every width fed through every split into two writes, and through random chunkings, gives
// the one-shot result; the texts cover every tail length of both block sizes.
TEST(Murmur3, AnySplitOfTheInputEqualsOneShot) {
  // A fixed seed gives the same text and chunk sizes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 70; ++i) text.push_back(static_cast<char>(random()));
  for (std::size_t len = 0; len <= text.size(); ++len) {
    std::string_view input(text.data(), len);
    auto want32 = Sum32(input, 3);
    auto want128 = Sum128(input, 3);
    // The cuts at 0 and at len make one of the two writes empty, which must change nothing.
    for (std::size_t cut = 0; cut <= len; ++cut) {
      auto d32 = New32WithSeed(3);
      auto d128 = New128WithSeed(3);
      for (std::string_view part : {input.substr(0, cut), input.substr(cut)}) {
        EXPECT_EQ(d32.Write(part), part.size());
        EXPECT_EQ(d128.Write(part), part.size());
      }
      ASSERT_EQ(d32.Sum32(), want32) << len << " bytes cut at " << cut;
      ASSERT_EQ(d128.Sum128(), want128) << len << " bytes cut at " << cut;
    }
    auto d32 = New32WithSeed(3);
    auto d128 = New128WithSeed(3);
    for (std::size_t at = 0; at < len;) {
      // Pieces run from 0 to 19 bytes, so some exceed a 16-byte block. An empty piece leaves `at`
      // where it is and the loop draws again.
      std::size_t n = std::min<std::size_t>(random() % 20, len - at);
      d32.Write(input.substr(at, n));
      d128.Write(input.substr(at, n));
      at += n;
    }
    ASSERT_EQ(d32.Sum32(), want32) << len << " bytes in random pieces";
    ASSERT_EQ(d128.Sum128(), want128) << len << " bytes in random pieces";
  }
}

TEST(Murmur3, SumAppendsBigEndianAndLeavesTheStateAlone) {
  auto d32 = New32();
  auto d128 = New128WithSeed(0);
  Digest64 d64(d128);
  d32.Write("four");
  d64.Write("four");  // the view writes into the 128-bit state

  // Starts with a byte already in place, to show that Sum appends and does not overwrite.
  std::string out = "x";
  d32.Sum(out);
  d32.Sum(out);
  std::uint32_t v32 = Sum32("four");
  std::string want32 = "x";
  for (int shift = 24; shift >= 0; shift -= 8) want32.push_back(static_cast<char>(v32 >> shift));
  // Two equal digests after the "x" show that the first sum did not disturb the state.
  EXPECT_EQ(out, want32 + want32.substr(1));

  auto [h1, h2] = Sum128("four");
  EXPECT_EQ(d128.Sum128(), std::make_pair(h1, h2));
  EXPECT_EQ(d64.Sum64(), h1);
  std::string s128, s64;
  d128.Sum(s128);
  d64.Sum(s64);
  d64.Sum(s64);
  ASSERT_EQ(s128.size(), 16u);
  ASSERT_EQ(s64.size(), 16u);
  EXPECT_EQ(s64.substr(0, 8), s128.substr(0, 8));
  EXPECT_EQ(s64.substr(8), s64.substr(0, 8));
  std::uint64_t read_h1 = 0, read_h2 = 0;
  for (int i = 0; i < 8; ++i) {
    read_h1 = read_h1 << 8 | static_cast<unsigned char>(s128[i]);
    read_h2 = read_h2 << 8 | static_cast<unsigned char>(s128[8 + i]);
  }
  EXPECT_EQ(read_h1, h1);
  EXPECT_EQ(read_h2, h2);

  // Writing goes on after a sum as if the sum had not been taken.
  d32.Write(" more");
  // The 128-bit digest now has 4 + 5 = 9 pending bytes and no mixed block, while the 32-bit one
  // has mixed two blocks and holds one byte.
  d128.Write(" more");
  EXPECT_EQ(d32.Sum32(), Sum32("four more"));
  EXPECT_EQ(d128.Sum128(), Sum128("four more"));
}

TEST(Murmur3, ResetReturnsToTheSeed) {
  auto d32 = New32WithSeed(9);
  auto d128 = New128WithSeed(9);
  d32.Write("some bytes that leave a tail");
  // These 28 bytes give the 128-bit digest one mixed block and 12 pending bytes, so Reset has both
  // to undo.
  d128.Write("some bytes that leave a tail");
  d32.Reset();
  d128.Reset();
  d32.Write("abc");
  d128.Write("abc");
  // The nonzero seed shows that Reset goes back to the digest's own seed, not to 0.
  EXPECT_EQ(d32.Sum32(), Sum32("abc", 9));
  EXPECT_EQ(d128.Sum128(), Sum128("abc", 9));
}

}  // namespace
}  // namespace orv::murmur3
