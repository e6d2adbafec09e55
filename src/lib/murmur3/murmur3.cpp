/*
 * Computes MurmurHash3 in stages: whole blocks are mixed into a running state, leftover bytes are
 * folded in, and the total length and a final scramble finish the value. The one-shot functions
 * and the streaming digests share these mixers and finishers, which keeps their results equal.
 * While streaming, h1_ and h2_ cover whole blocks only and buf_ holds the pending bytes. A sum
 * folds those bytes into a copy of the state, so it can be taken between writes.
 */
#include "lib/murmur3/murmur3.hpp"

#include <bit>
#include <cstring>

namespace orv::murmur3 {
namespace {

constexpr std::uint32_t kC1_32 = 0xcc9e2d51u;
constexpr std::uint32_t kC2_32 = 0x1b873593u;
constexpr std::uint64_t kC1_128 = 0x87c37b91114253d5ull;
constexpr std::uint64_t kC2_128 = 0x4cf5ad432745937full;

// Blocks are little-endian words whatever the machine.
inline std::uint32_t Load32(const char* p) {
  std::uint32_t v;
  // Copied rather than read through a cast pointer, because p may have any alignment.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline std::uint64_t Load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Goes through unsigned char because plain char may be signed: 0xff would then widen to 0xffffffff
// and overwrite the neighbouring tail bytes.
inline std::uint32_t Byte(const char* p, std::size_t i) { return static_cast<unsigned char>(p[i]); }

// Every step can be inverted, so distinct inputs stay distinct. Zero maps to zero, which is why
// empty input with seed 0 hashes to 0.
inline std::uint32_t Fmix32(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

inline std::uint64_t Fmix64(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

inline std::uint32_t MixK1For32(std::uint32_t k1) {
  k1 *= kC1_32;
  k1 = std::rotl(k1, 15);
  return k1 * kC2_32;
}
inline std::uint64_t MixK1For128(std::uint64_t k1) {
  k1 *= kC1_128;
  k1 = std::rotl(k1, 31);
  return k1 * kC2_128;
}
inline std::uint64_t MixK2For128(std::uint64_t k2) {
  k2 *= kC2_128;
  k2 = std::rotl(k2, 33);
  return k2 * kC1_128;
}

// Reads exactly blocks * 4 bytes; with zero blocks p is not read and h1 comes back unchanged.
inline std::uint32_t MixBlocks32(std::uint32_t h1, const char* p, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, p += 4) {
    h1 ^= MixK1For32(Load32(p));
    h1 = std::rotl(h1, 13);
    h1 = h1 * 5 + 0xe6546b64u;
  }
  return h1;
}

inline void MixBlocks128(std::uint64_t& h1, std::uint64_t& h2, const char* p, std::size_t blocks) {
  std::uint64_t a = h1, b = h2;
  for (std::size_t i = 0; i < blocks; ++i, p += 16) {
    a ^= MixK1For128(Load64(p));
    a = std::rotl(a, 27);
    // The order matters: a takes in b from the previous round, then b takes in the a just
    // computed. Swapping the halves changes the digest.
    a += b;
    a = a * 5 + 0x52dce729u;
    b ^= MixK2For128(Load64(p + 8));
    b = std::rotl(b, 31);
    b += a;
    b = b * 5 + 0x38495ab5u;
  }
  h1 = a;
  h2 = b;
}

std::uint32_t Finish32(std::uint32_t h1, const char* tail, std::size_t tail_len,
                       std::int64_t total) {
  std::uint32_t k1 = 0;
  // Cases fall through from the last byte to the first, building a little-endian word: tail 21 43
  // 65 gives k1 = 0x654321. An empty tail matches no case.
  switch (tail_len) {
    case 3:
      k1 ^= Byte(tail, 2) << 16;
      [[fallthrough]];
    case 2:
      k1 ^= Byte(tail, 1) << 8;
      [[fallthrough]];
    case 1:
      k1 ^= Byte(tail, 0);
      h1 ^= MixK1For32(k1);
  }
  // The length separates inputs that mix alike: a tail of zero bytes leaves k1 at 0, so "" and a
  // single zero byte differ only here.
  h1 ^= static_cast<std::uint32_t>(total);
  return Fmix32(h1);
}

std::pair<std::uint64_t, std::uint64_t> Finish128(std::uint64_t h1, std::uint64_t h2,
                                                  const char* tail, std::size_t tail_len,
                                                  std::int64_t total) {
  std::uint64_t k1 = 0, k2 = 0;
  // Widens to 64 bits first, since shifting a 32-bit value by 32 or more is undefined.
  auto b = [&](std::size_t i) { return static_cast<std::uint64_t>(Byte(tail, i)); };
  switch (tail_len) {
    case 15:
      k2 ^= b(14) << 48;
      [[fallthrough]];
    case 14:
      k2 ^= b(13) << 40;
      [[fallthrough]];
    case 13:
      k2 ^= b(12) << 32;
      [[fallthrough]];
    case 12:
      k2 ^= b(11) << 24;
      [[fallthrough]];
    case 11:
      k2 ^= b(10) << 16;
      [[fallthrough]];
    case 10:
      k2 ^= b(9) << 8;
      [[fallthrough]];
    case 9:
      k2 ^= b(8);
      // k2 is complete here, and falling on to case 8 gathers the full first eight bytes into k1.
      h2 ^= MixK2For128(k2);
      [[fallthrough]];
    case 8:
      k1 ^= b(7) << 56;
      [[fallthrough]];
    case 7:
      k1 ^= b(6) << 48;
      [[fallthrough]];
    case 6:
      k1 ^= b(5) << 40;
      [[fallthrough]];
    case 5:
      k1 ^= b(4) << 32;
      [[fallthrough]];
    case 4:
      k1 ^= b(3) << 24;
      [[fallthrough]];
    case 3:
      k1 ^= b(2) << 16;
      [[fallthrough]];
    case 2:
      k1 ^= b(1) << 8;
      [[fallthrough]];
    case 1:
      k1 ^= b(0);
      h1 ^= MixK1For128(k1);
  }
  auto len = static_cast<std::uint64_t>(total);
  h1 ^= len;
  h2 ^= len;
  h1 += h2;
  h2 += h1;
  h1 = Fmix64(h1);
  h2 = Fmix64(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

// Fills b from its end, so `bytes` must not exceed 8: v = 0x0102 with 4 bytes appends 00 00 01 02.
void AppendBigEndian(std::string& out, std::uint64_t v, int bytes) {
  char b[8];
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[i] = static_cast<char>(v & 0xff);
  out.append(b, static_cast<std::size_t>(bytes));
}

}  // namespace

// ---- x86_32 --------------------------------------------------------------------------

std::size_t Digest32::Write(std::string_view data) {
  // Feed may call this twice in one write, for the completed buffer and then for the caller's
  // whole blocks, so the state is stored back after each call.
  Feed(data, [this](const char* p, std::size_t blocks) { h1_ = MixBlocks32(h1_, p, blocks); });
  return data.size();
}

std::uint32_t Digest32::Sum32() const { return Finish32(h1_, buf_, tail_len_, clen_); }

void Digest32::Sum(std::string& out) const { AppendBigEndian(out, Sum32(), 4); }

void Digest32::Reset() {
  ClearStream();
  // Old bytes may remain in buf_, but ClearStream has set tail_len_ to 0, so they are not read.
  h1_ = seed_;
}

std::uint32_t Sum32(std::string_view data, std::uint32_t seed) {
  std::size_t blocks = data.size() / 4;
  std::uint32_t h1 = MixBlocks32(seed, data.data(), blocks);
  // The tail is what whole blocks leave, 0 to 3 bytes: 43 bytes make 10 blocks and a tail of 3.
  return Finish32(h1, data.data() + blocks * 4, data.size() - blocks * 4,
                  static_cast<std::int64_t>(data.size()));
}

// ---- x64_128 -------------------------------------------------------------------------

std::size_t Digest128::Write(std::string_view data) {
  Feed(data, [this](const char* p, std::size_t blocks) { MixBlocks128(h1_, h2_, p, blocks); });
  return data.size();
}

std::pair<std::uint64_t, std::uint64_t> Digest128::Sum128() const {
  return Finish128(h1_, h2_, buf_, tail_len_, clen_);
}

void Digest128::Sum(std::string& out) const {
  auto [h1, h2] = Sum128();
  AppendBigEndian(out, h1, 8);
  AppendBigEndian(out, h2, 8);
}

void Digest128::Reset() {
  ClearStream();
  h1_ = seed_;
  h2_ = seed_;
}

void Digest64::Sum(std::string& out) const { AppendBigEndian(out, Sum64(), 8); }

std::pair<std::uint64_t, std::uint64_t> Sum128(std::string_view data, std::uint32_t seed) {
  std::uint64_t h1 = seed, h2 = seed;
  std::size_t blocks = data.size() / 16;
  MixBlocks128(h1, h2, data.data(), blocks);
  return Finish128(h1, h2, data.data() + blocks * 16, data.size() - blocks * 16,
                   static_cast<std::int64_t>(data.size()));
}

}  // namespace orv::murmur3
