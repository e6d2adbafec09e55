#include "lib/secure/secure.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orv::secure {
namespace {

void FillFromSource(unsigned char* out, std::size_t n) {
  if (n > 0 && RAND_bytes(out, static_cast<int>(n)) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    std::fprintf(stderr, "secure random source unavailable: %s\n", reason);
    std::abort();
  }
}

// Bumped in every forked child, so that no reserve drawn by the parent is used twice.
std::atomic<unsigned> fork_generation{0};

struct Reserve {
  static constexpr std::size_t kSize = 4096;
  std::array<unsigned char, kSize> bytes;
  std::size_t used = kSize;  // empty until first drawn
  unsigned generation = 0;

  ~Reserve() { std::memset(bytes.data(), 0, bytes.size()); }

  void Take(unsigned char* out, std::size_t n) {
    unsigned current = fork_generation.load(std::memory_order_relaxed);
    if (generation != current) {
      used = kSize;
      generation = current;
    }
    while (n > 0) {
      if (used == kSize) {
        FillFromSource(bytes.data(), kSize);
        used = 0;
      }
      std::size_t step = std::min(n, kSize - used);
      std::memcpy(out, bytes.data() + used, step);
      std::memset(bytes.data() + used, 0, step);  // handed out: no copy stays behind
      used += step;
      out += step;
      n -= step;
    }
  }
};

[[maybe_unused]] const int kForkHandlerInstalled = pthread_atfork(
    nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });

}  // namespace

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  FillFromSource(reinterpret_cast<unsigned char*>(out.data()), n);
  return out;
}

void ReserveRandomBytesInto(char* out, std::size_t n) {
  thread_local Reserve reserve;
  reserve.Take(reinterpret_cast<unsigned char*>(out), n);
}

std::string ReserveRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  ReserveRandomBytesInto(out.data(), n);
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, eight at a time, and the differences are gathered without a
  // branch on them: the time depends on the length alone.
  std::uint64_t differences = 0;
  std::size_t at = 0;
  for (; at + 8 <= a.size(); at += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    differences |= x ^ y;
  }
  for (; at < a.size(); ++at) {
    differences |= static_cast<unsigned char>(a[at] ^ b[at]);
  }
  return differences == 0;
}

namespace {

std::string DigestHex(std::string_view text, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 15]);
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view text) {
  // Fetched once: EVP_sha256() would have each digest look the implementation up again.
  static const EVP_MD* const kSha256 = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return DigestHex(text, kSha256);
}

std::string Md5Hex(std::string_view text) { return DigestHex(text, EVP_md5()); }

std::string HmacSha256(std::string_view key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A key of length 0 still needs a valid pointer.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &size);
  return std::string(reinterpret_cast<const char*>(mac), size);
}

std::string RandomLettersAndDigits(std::size_t n) {
  const auto is_letter_or_digit = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    std::string batch = RandomBytes(2 * (n - out.size()) + 8);
    for (char byte : batch) {
      // A byte below 130 is a uniform draw from 0..129; keep it when it codes a letter or digit.
      auto draw = static_cast<unsigned char>(byte);
      if (draw >= 130 || !is_letter_or_digit(draw)) continue;
      out.push_back(static_cast<char>(draw));
      if (out.size() == n) break;
    }
  }
  return out;
}

}  // namespace orv::secure
