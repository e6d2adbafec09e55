#include "lib/secure/hmac_key.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <new>

namespace orv::secure {
namespace {

constexpr std::size_t kBlockSize = 64;   // SHA-256's block
constexpr std::size_t kDigestSize = 32;

EVP_MD_CTX* Started(const std::array<unsigned char, kBlockSize>& key_block, unsigned char pad) {
  std::array<unsigned char, kBlockSize> block;
  for (std::size_t i = 0; i < kBlockSize; ++i) block[i] = key_block[i] ^ pad;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool started = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                       EVP_DigestUpdate(ctx, block.data(), block.size()) == 1;
  OPENSSL_cleanse(block.data(), block.size());
  if (!started) {
    EVP_MD_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

// This thread's context to digest in, made once.
EVP_MD_CTX* WorkContext() {
  struct Owned {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Owned() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Owned work;
  if (work.ctx == nullptr) throw std::bad_alloc();
  return work.ctx;
}

}  // namespace

HmacSha256Key::HmacSha256Key(std::string_view key) {
  // A key longer than a block is replaced by its digest; a shorter one is padded with zeros.
  std::array<unsigned char, kBlockSize> key_block{};
  if (key.size() > kBlockSize) {
    unsigned int size = 0;
    if (EVP_Digest(key.data(), key.size(), key_block.data(), &size, EVP_sha256(), nullptr) != 1) {
      throw std::bad_alloc();
    }
  } else {
    for (std::size_t i = 0; i < key.size(); ++i) key_block[i] = static_cast<unsigned char>(key[i]);
  }
  // The key's blocks do not outlive the prepared states.
  struct Cleansed {
    std::array<unsigned char, kBlockSize>& block;
    ~Cleansed() { OPENSSL_cleanse(block.data(), block.size()); }
  } cleansed{key_block};
  inner_ = Started(key_block, 0x36);
  try {
    outer_ = Started(key_block, 0x5c);
  } catch (...) {
    EVP_MD_CTX_free(inner_);
    throw;
  }
}

HmacSha256Key::~HmacSha256Key() {
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
}

std::string HmacSha256Key::Mac(std::string_view text) const {
  EVP_MD_CTX* work = WorkContext();
  std::array<unsigned char, kDigestSize> inner{};
  std::string mac(kDigestSize, '\0');
  unsigned int size = 0;
  // Copying only reads the prepared contexts, so threads may share them.
  if (EVP_MD_CTX_copy_ex(work, inner_) != 1 || EVP_DigestUpdate(work, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(work, inner.data(), &size) != 1 || EVP_MD_CTX_copy_ex(work, outer_) != 1 ||
      EVP_DigestUpdate(work, inner.data(), inner.size()) != 1 ||
      EVP_DigestFinal_ex(work, reinterpret_cast<unsigned char*>(mac.data()), &size) != 1) {
    throw std::bad_alloc();
  }
  return mac;
}

}  // namespace orv::secure
