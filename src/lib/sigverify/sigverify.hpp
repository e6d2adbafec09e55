#pragma once
// RSA signatures over SHA-256 (PKCS#1 v1.5): the server signs what it publishes to the
// gateway nodes with its private key, and whoever holds the matching public key checks it.
//
//   auto signer = LoadPrivateKeyFromFile("/etc/orv/private.pem");   // "RSA PRIVATE KEY"
//   auto signature = (*signer)->Sign(payload);                      // raw signature bytes
//   auto verifier = LoadPublicKeyFromFile("/etc/orv/public.pem");   // "PUBLIC KEY"
//   Status good = (*verifier)->Verify(payload, *signature);
//
// Keys are read-only once loaded, so one signer or verifier serves any number of threads.
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::sigverify {

class Signer {
 public:
  virtual ~Signer() = default;
  // The signature of `data`, as long as the key's modulus (256 bytes for 2048 bits).
  virtual Result<std::string> Sign(std::string_view data) const = 0;
};

class Verifier {
 public:
  virtual ~Verifier() = default;
  // Ok when `signature` is a good signature of `message`.
  virtual Status Verify(std::string_view message, std::string_view signature) const = 0;
};

struct KeyHandle;  // the loaded key, kept out of this header

class RSAPrivateKey final : public Signer {
 public:
  explicit RSAPrivateKey(std::shared_ptr<const KeyHandle> key) : PrivateKey(std::move(key)) {}
  Result<std::string> Sign(std::string_view data) const override;
  const std::shared_ptr<const KeyHandle> PrivateKey;
};

class RSAPublicKey final : public Verifier {
 public:
  explicit RSAPublicKey(std::shared_ptr<const KeyHandle> key) : PublicKey(std::move(key)) {}
  Status Verify(std::string_view message, std::string_view signature) const override;
  const std::shared_ptr<const KeyHandle> PublicKey;
};

// The first PEM block of the file must be "RSA PRIVATE KEY" (PKCS#1). Errors: the read
// failure, "ssh: no key found", `ssh: unsupported key type "<block type>"`, or the parse
// failure. Encrypted blocks are not decrypted and fail to parse.
Result<std::shared_ptr<const Signer>> LoadPrivateKeyFromFile(const std::string& path);
// The first PEM block of the file must be "PUBLIC KEY" (SubjectPublicKeyInfo) holding an RSA
// key; another kind of key gives "ssh: unsupported key type <kind>".
Result<std::shared_ptr<const Verifier>> LoadPublicKeyFromFile(const std::string& path);

// The steps of the two loaders, on PEM text.
Result<std::shared_ptr<const Signer>> ParsePrivateKey(std::string_view pem);
Result<std::shared_ptr<const Verifier>> ParsePublicKey(std::string_view pem);

}  // namespace orv::sigverify
