#pragma once
// HMAC-SHA256 under one key, for a key that signs many texts (a cookie's signing key): the
// key's two padded blocks are digested once, so that each MAC costs the text's blocks and two
// more, where HmacSha256 sets the key up anew on every call. Usable from several threads at
// once.
//
//   const HmacSha256Key signer(key);
//   std::string mac = signer.Mac(text);   // the same 32 bytes as HmacSha256(key, text)
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace orv::secure {

class HmacSha256Key {
 public:
  explicit HmacSha256Key(std::string_view key);
  ~HmacSha256Key();
  HmacSha256Key(const HmacSha256Key&) = delete;
  HmacSha256Key& operator=(const HmacSha256Key&) = delete;

  // The HMAC-SHA256 of the text: 32 raw bytes.
  std::string Mac(std::string_view text) const;

 private:
  EVP_MD_CTX* inner_;  // SHA-256 after the key's inner block
  EVP_MD_CTX* outer_;  // SHA-256 after the key's outer block
};

}  // namespace orv::secure
