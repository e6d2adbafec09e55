#pragma once
// Parsed items of the certificate store: a certificate chain, a chain with its private key,
// or a bare public key.
//
//   auto cert = ParsePEMCertificate(pem, secret);   // decrypts a legacy-encrypted key
//   cert->fingerprint                                // hex SHA-256 of the leaf
//   auto meta = ExtractCertificateMeta(*cert, id);
#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/certs/certificate_meta.hpp"
#include "gatewaylib/certs/pem.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::certs {

// 64 lower-case hex characters of the SHA-256 of the bytes.
std::string HexSHA256(std::string_view bytes);

struct Certificate {
  // DER bytes of every "CERTIFICATE" block in order (and of a "PUBLIC KEY" block).
  std::vector<std::string> chain;
  std::shared_ptr<EVP_PKEY> private_key;  // null when the item holds none
  std::shared_ptr<X509> leaf;             // the first certificate; null for a bare public key
  // For a bare public key: "Public Key: " + HexSHA256 of the key, the name its summary shows.
  std::string public_key_name;
  // HexSHA256 of the leaf's DER bytes; empty when the item holds no certificate.
  std::string fingerprint;

  bool HasPrivateKey() const { return private_key != nullptr; }
};

// Every PEM block of the text; legacy-encrypted blocks are decrypted with the secret, lose
// their headers and the first "ENCRYPTED " of their type. A decryption failure is the result.
Result<std::vector<PemBlock>> ParsePEM(std::string_view text, std::string_view secret);

// The item the PEM text holds. Errors: those of ParsePEM, of the private key, of the leaf's
// X.509 parse, and "Can't find CERTIFICATE block" for a text without certificate or public key.
Result<Certificate> ParsePEMCertificate(std::string_view text, std::string_view secret);

// A private key in PKCS#1 (RSA), PKCS#8 (RSA or ECDSA) or SEC1 (EC) DER form.
Result<std::shared_ptr<EVP_PKEY>> ParsePrivateKey(std::string_view der);

// An X.509 certificate from DER bytes.
Result<std::shared_ptr<X509>> ParseX509(std::string_view der);

// Whether the key is the private half of the certificate's public key; the error reads
// "tls: private key does not match public key".
Status CheckKeyPair(X509* certificate, EVP_PKEY* key);

CertificateMeta ExtractCertificateMeta(const Certificate& certificate, std::string id);

}  // namespace orv::gatewaylib::certs
