/*
 * Turns a key token into the lower-case hex digest that can stand in for it in key names. The
 * token itself may name its algorithm in its "h" member; otherwise murmur32 applies. Decoding
 * buffers and the SHA-256 context are kept per thread, so repeated calls need no locks and can
 * reuse their memory.
 */
#include "gatewaylib/storage/key_hash.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/murmur3/murmur3.hpp"

namespace orv::gatewaylib::storage {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The natural hex of `v`, zero-padded to `digits`: the hex of its big-endian bytes.
void AppendHexWord(std::string& out, std::uint64_t v, int digits) {
  // Sixteen characters hold a full 64-bit value, so `digits` must not exceed 16. The loop fills
  // from the right, taking the low four bits each time: 0x1a2b with 8 digits gives "00001a2b".
  char text[16];
  for (int i = digits - 1; i >= 0; --i, v >>= 4) text[i] = kHexDigits[v & 15];
  out.append(text, static_cast<std::size_t>(digits));
}

// One digest context per thread, set up once: a SHA-256 of a token then allocates nothing.
class Sha256Context {
 public:
  // The algorithm is fetched once here, which spares each digest the provider lookup.
  Sha256Context() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~Sha256Context() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  // The object owns both raw pointers; a copy would free them twice.
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;

  void AppendHex(std::string& out, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Initialising again resets the context, so the previous token leaves no trace in this digest.
    EVP_DigestInit_ex2(ctx_, md_, nullptr);
    EVP_DigestUpdate(ctx_, data.data(), data.size());
    EVP_DigestFinal_ex(ctx_, digest, &size);
    for (unsigned int i = 0; i < size; ++i) {
      // High half first, so byte 0x0a becomes "0a" and every byte yields two characters.
      out.push_back(kHexDigits[digest[i] >> 4]);
      out.push_back(kHexDigits[digest[i] & 15]);
    }
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

// One hex character per four bits, 256 / 4 = 64 for SHA-256. It serves only to reserve room and
// must agree with what the cases of AppendHashStr write.
std::size_t HexLength(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kMurmur32:
      return 8;
    case HashAlgorithm::kMurmur64:
      return 16;
    case HashAlgorithm::kMurmur128:
      return 32;
    case HashAlgorithm::kSha256:
      return 64;
  }
  return 0;
}

// Decoding buffers kept per thread; a rare very long token does not keep its memory.
constexpr std::size_t kKeptScratch = 4096;

}  // namespace

std::optional<HashAlgorithm> ParseHashAlgorithm(std::string_view name) {
  if (name == HashMurmur32) return HashAlgorithm::kMurmur32;
  if (name == HashMurmur64) return HashAlgorithm::kMurmur64;
  if (name == HashMurmur128) return HashAlgorithm::kMurmur128;
  if (name == HashSha256) return HashAlgorithm::kSha256;
  return std::nullopt;
}

SelectedHash SelectHash(std::string_view name) {
  SelectedHash out;
  if (name.empty()) return out;
  if (auto algorithm = ParseHashAlgorithm(name)) {
    out.algorithm = *algorithm;
  } else {
    out.error =
        Error("Unknown key hash function: " + std::string(name) + ". Falling back to murmur32.");
  }
  return out;
}

void AppendHashStr(std::string& out, std::string_view token) {
  thread_local std::string scratch, name;
  HashAlgorithm algorithm = HashAlgorithm::kMurmur32;
  // A token without a readable "h" member keeps murmur32, and so does one naming an unknown
  // algorithm. No error is reported here, unlike in SelectHash.
  if (ReadTokenMember(token, "h", scratch, name))
    algorithm = ParseHashAlgorithm(name).value_or(HashAlgorithm::kMurmur32);
  // Swapping with an empty string releases the memory, which clear() would normally keep. The
  // algorithm is already chosen, so neither buffer is needed any more.
  if (scratch.capacity() > kKeptScratch) std::string().swap(scratch);
  if (name.capacity() > kKeptScratch) std::string().swap(name);

  out.reserve(out.size() + HexLength(algorithm));
  switch (algorithm) {
    case HashAlgorithm::kMurmur32:
      AppendHexWord(out, murmur3::Sum32(token), 8);
      return;
    case HashAlgorithm::kMurmur64:
      // The first half of the 128-bit digest, so this text equals the first 16 characters of the
      // murmur128 form of the same token.
      AppendHexWord(out, murmur3::Sum128(token).first, 16);
      return;
    case HashAlgorithm::kMurmur128: {
      auto [h1, h2] = murmur3::Sum128(token);
      AppendHexWord(out, h1, 16);
      AppendHexWord(out, h2, 16);
      return;
    }
    case HashAlgorithm::kSha256: {
      // Created on a thread's first SHA-256 token; threads must not share a context while a digest
      // is in progress.
      thread_local Sha256Context sha256;
      sha256.AppendHex(out, token);
      return;
    }
  }
}

std::string HashStr(std::string_view token) {
  std::string out;
  AppendHashStr(out, token);
  return out;
}

std::string HashKey(std::string_view token) {
  // The setting is read on each call, so the same token maps to a different key name once hashing
  // is switched on or off.
  if (!config::Global()->HashKeys) return std::string(token);
  return HashStr(token);
}

}  // namespace orv::gatewaylib::storage
