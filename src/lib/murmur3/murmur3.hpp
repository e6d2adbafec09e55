#pragma once
// Streaming MurmurHash3: x86_32 and x64_128, and a 64-bit view of the latter (its h1).
//
// Any split of the input into writes gives the one-shot result. `Sum` appends the digest
// big-endian (128 bits as h1 then h2) and leaves the state as it was, so writing may go on.
// Whole blocks are mixed straight from the caller's bytes; at most one partial block is kept
// in a fixed buffer, and nothing is allocated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orv::murmur3 {

// What every width shares: the byte count and the pending bytes short of one block.
template <std::size_t kBlock>
class StreamState {
 public:
  static constexpr int BlockSize() { return 1; }

 protected:
  // Feeds `data` through `mix_blocks(pointer, block_count)` in whole blocks, keeping the rest.
  template <class MixBlocks>
  void Feed(std::string_view data, MixBlocks&& mix_blocks) {
    clen_ += static_cast<std::int64_t>(data.size());
    const char* p = data.data();
    std::size_t n = data.size();
    if (tail_len_ > 0) {
      std::size_t free = kBlock - tail_len_;
      if (n < free) {
        std::char_traits<char>::copy(buf_ + tail_len_, p, n);
        tail_len_ += n;
        return;
      }
      std::char_traits<char>::copy(buf_ + tail_len_, p, free);
      mix_blocks(buf_, 1);
      tail_len_ = 0;
      p += free;
      n -= free;
    }
    std::size_t blocks = n / kBlock;
    if (blocks > 0) mix_blocks(p, blocks);
    tail_len_ = n - blocks * kBlock;
    std::char_traits<char>::copy(buf_, p + blocks * kBlock, tail_len_);
  }
  void ClearStream() {
    clen_ = 0;
    tail_len_ = 0;
  }

  std::int64_t clen_ = 0;
  std::size_t tail_len_ = 0;
  char buf_[kBlock] = {};
};

// MurmurHash3 x86_32; `Size` 4.
class Digest32 : public StreamState<4> {
 public:
  explicit Digest32(std::uint32_t seed = 0) : seed_(seed), h1_(seed) {}

  std::size_t Write(std::string_view data);
  void Sum(std::string& out) const;  // appends 4 bytes
  std::uint32_t Sum32() const;
  void Reset();
  static constexpr int Size() { return 4; }

 private:
  std::uint32_t seed_;
  std::uint32_t h1_;
};

// MurmurHash3 x64_128; `Size` 16.
class Digest128 : public StreamState<16> {
 public:
  explicit Digest128(std::uint32_t seed = 0) : seed_(seed), h1_(seed), h2_(seed) {}

  std::size_t Write(std::string_view data);
  void Sum(std::string& out) const;  // appends h1 then h2, 8 bytes each
  std::pair<std::uint64_t, std::uint64_t> Sum128() const;
  void Reset();
  static constexpr int Size() { return 16; }

 private:
  std::uint32_t seed_;
  std::uint64_t h1_;
  std::uint64_t h2_;
};

// A second view of one Digest128: the same state, summed as its h1 only; `Size` 8.
class Digest64 {
 public:
  explicit Digest64(Digest128& state) : state_(&state) {}

  std::size_t Write(std::string_view data) { return state_->Write(data); }
  void Sum(std::string& out) const;  // appends h1, 8 bytes
  std::uint64_t Sum64() const { return state_->Sum128().first; }
  void Reset() { state_->Reset(); }
  static constexpr int Size() { return 8; }
  static constexpr int BlockSize() { return 1; }

 private:
  Digest128* state_;
};

inline Digest32 New32() { return Digest32(0); }
inline Digest32 New32WithSeed(std::uint32_t seed) { return Digest32(seed); }
inline Digest128 New128() { return Digest128(0); }
inline Digest128 New128WithSeed(std::uint32_t seed) { return Digest128(seed); }

// One-shot forms, for callers that hash a whole text at once.
std::uint32_t Sum32(std::string_view data, std::uint32_t seed = 0);
std::pair<std::uint64_t, std::uint64_t> Sum128(std::string_view data, std::uint32_t seed = 0);

}  // namespace orv::murmur3
