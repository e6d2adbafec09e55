/*
 * Loads RSA keys from PEM text or files and uses them for RSA signatures over SHA-256. A load runs
 * from the file's text to its first PEM block, checks the block's label, decodes the DER inside,
 * and wraps the key in a Signer or Verifier once it proves to be RSA. The key sits in a shared,
 * immutable KeyHandle, while each signing or verifying call makes its own digest context. Failures
 * come back as error results, and OpenSSL's error queue is emptied along the way so that an old
 * entry is not reported for a later failure.
 */
#include "lib/sigverify/sigverify.hpp"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace orv::sigverify {

// Sole owner of the EVP_PKEY it is given, which it frees at the end. Copying is deleted because
// two handles would free the same key twice; users share one handle through shared_ptr instead.
struct KeyHandle {
  explicit KeyHandle(EVP_PKEY* k) : pkey(k) {}
  ~KeyHandle() { EVP_PKEY_free(pkey); }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  EVP_PKEY* pkey;
};

namespace {

// The only labels accepted. They go with the structures handed to DecodeDer: PKCS#1 for private
// keys and PKIX for public ones, so a PKCS#8 "PRIVATE KEY" block is refused by its label.
constexpr std::string_view kPrivateKeyBlock = "RSA PRIVATE KEY";
constexpr std::string_view kPublicKeyBlock = "PUBLIC KEY";

// The reason OpenSSL gives for the latest failure, with its error queue emptied.
std::string OpenSslReason() {
  // Read before the queue is cleared, which would drop it; 0 means that nothing was queued.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct MdCtxCloser {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxCloser>;

// `type` is the label from the BEGIN line, `bytes` the decoded DER, which may contain NULs.
struct PemBlock {
  std::string type;
  std::string bytes;
};

// The first PEM block of the text (anything before it is skipped), or none.
std::optional<PemBlock> FirstPemBlock(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so `pem` must stay alive until BIO_free below.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return std::nullopt;
  // Null from the start, so that the frees below also hold when no block is found; OPENSSL_free
  // ignores null.
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  std::optional<PemBlock> block;
  if (PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
    block = PemBlock{name, std::string(reinterpret_cast<const char*>(data), len)};
  }
  // Text without a PEM block leaves a "no start line" error queued, which OpenSslReason could
  // otherwise report for some later failure.
  ERR_clear_error();
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  return block;
}

// A key from DER bytes of the given structure ("type-specific" with type "RSA" for PKCS#1,
// "SubjectPublicKeyInfo" for PKIX).
Result<std::shared_ptr<const KeyHandle>> DecodeDer(std::string_view der, const char* structure,
                                                   const char* type, int selection,
                                                   std::string_view what) {
  EVP_PKEY* pkey = nullptr;
  // The context keeps the address of `pkey` and stores the key there during decoding, so the
  // variable must outlive it.
  OSSL_DECODER_CTX* ctx =
      OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", structure, type, selection, nullptr, nullptr);
  if (!ctx) return Fail(std::string(what) + ": " + OpenSslReason());
  auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t len = der.size();
  bool decoded = OSSL_DECODER_from_data(ctx, &data, &len) == 1 && pkey != nullptr;
  OSSL_DECODER_CTX_free(ctx);
  if (!decoded) {
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    // Malformed key data yields just the caller's text; OpenSSL's detail is dropped. Only a failed
    // context setup adds the reason.
    return Fail(std::string(what));
  }
  // From here the handle owns the key, and nothing else in this function may free it.
  return std::make_shared<const KeyHandle>(pkey);
}

std::string KindName(const KeyHandle& key) {
  const char* name = EVP_PKEY_get0_type_name(key.pkey);
  return name ? name : "unknown";
}

Result<std::shared_ptr<const Signer>> NewSignerFromKey(std::shared_ptr<const KeyHandle> key) {
  if (!EVP_PKEY_is_a(key->pkey, "RSA")) return Fail("ssh: unsupported key type " + KindName(*key));
  return std::make_shared<const RSAPrivateKey>(std::move(key));
}

Result<std::shared_ptr<const Verifier>> NewVerifierFromKey(std::shared_ptr<const KeyHandle> key) {
  // The PUBLIC KEY label does not name the algorithm, so this is where other kinds stop: an
  // elliptic-curve key decodes well and is refused here with its type name.
  if (!EVP_PKEY_is_a(key->pkey, "RSA")) return Fail("ssh: unsupported key type " + KindName(*key));
  return std::make_shared<const RSAPublicKey>(std::move(key));
}

Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("read " + path + ": " + std::strerror(errno));
  return text;
}

}  // namespace

Result<std::string> RSAPrivateKey::Sign(std::string_view data) const {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return Fail("could not sign: " + OpenSslReason());
  // RSA keys default to PKCS#1 v1.5 padding; OpenSSL blinds private-key operations itself.
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, PrivateKey->pkey) != 1) {
    return Fail("could not sign: " + OpenSslReason());
  }
  std::size_t size = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // With no output buffer this call only reports the largest signature size, 256 bytes for a
  // 2048-bit key; the second call does the signing.
  if (EVP_DigestSign(ctx.get(), nullptr, &size, bytes, data.size()) != 1) {
    return Fail("could not sign: " + OpenSslReason());
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                     data.size()) != 1) {
    return Fail("could not sign: " + OpenSslReason());
  }
  // The second call sets `size` to the bytes written, which may be fewer than the maximum reported
  // before.
  signature.resize(size);
  return signature;
}

Status RSAPublicKey::Verify(std::string_view message, std::string_view signature) const {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, PublicKey->pkey) != 1) {
    return Fail("could not verify: " + OpenSslReason());
  }
  // 1 means a valid signature, 0 a mismatch, and a negative value another error. Everything but 1
  // becomes the same failure, so a negative result can't pass as true.
  int good = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  ERR_clear_error();
  if (good != 1) return Fail("crypto/rsa: verification error");
  return Ok();
}

Result<std::shared_ptr<const Signer>> ParsePrivateKey(std::string_view pem) {
  auto block = FirstPemBlock(pem);
  if (!block) return Fail("ssh: no key found");
  if (block->type != kPrivateKeyBlock)
    return Fail("ssh: unsupported key type \"" + block->type + "\"");
  // PKCS#1 holds nothing but RSA keys, so the type is fixed. The selection asks for the whole key
  // pair, since signing needs the private part.
  auto key = DecodeDer(block->bytes, "type-specific", "RSA", OSSL_KEYMGMT_SELECT_KEYPAIR,
                       "x509: failed to parse private key");
  if (!key) return std::unexpected(key.error());
  return NewSignerFromKey(std::move(*key));
}

Result<std::shared_ptr<const Verifier>> ParsePublicKey(std::string_view pem) {
  auto block = FirstPemBlock(pem);
  if (!block) return Fail("ssh: no key found");
  if (block->type != kPublicKeyBlock)
    return Fail("ssh: unsupported key type \"" + block->type + "\"");
  // No type is given, so the decoder takes the algorithm from the structure itself and
  // NewVerifierFromKey can name the kind it refuses.
  auto key = DecodeDer(block->bytes, "SubjectPublicKeyInfo", nullptr,
                       OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "x509: failed to parse public key");
  if (!key) return std::unexpected(key.error());
  return NewVerifierFromKey(std::move(*key));
}

// A read error is passed on as it stands, with the path in it; parse errors do not mention the
// file.
Result<std::shared_ptr<const Signer>> LoadPrivateKeyFromFile(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  return ParsePrivateKey(*text);
}

Result<std::shared_ptr<const Verifier>> LoadPublicKeyFromFile(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  return ParsePublicKey(*text);
}

}  // namespace orv::sigverify
