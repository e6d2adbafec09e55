#pragma once
// PEM blocks (RFC 7468 with the RFC 1421 headers of the legacy encrypted form).
//
//   for (auto& block : DecodePemBlocks(text)) ... block.type, block.headers, block.bytes
//   std::string text = EncodePem(block);
//   auto sealed = EncryptLegacyPemBlock("ENCRYPTED PRIVATE KEY", der, password);
//   auto der = DecryptLegacyPemBlock(sealed, password);
//
// The legacy encryption is the one OpenSSL writes for "openssl rsa -aes256": AES-256-CBC, a
// random 16-byte IV named in "DEK-Info", the key derived from the password and the first 8
// bytes of the IV by one round of MD5 (EVP_BytesToKey).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::certs {

struct PemBlock {
  std::string type;  // "CERTIFICATE", "RSA PRIVATE KEY", ...
  std::vector<std::pair<std::string, std::string>> headers;  // in the order written
  std::string bytes;                                         // the decoded body

  // The value of a header, empty when absent.
  std::string_view Header(std::string_view name) const;
};

// Every well-formed block of the text in order; text around blocks and malformed blocks are
// skipped.
std::vector<PemBlock> DecodePemBlocks(std::string_view text);

// The block as PEM text: headers (then a blank line) and the body in lines of 64 characters;
// ends with a newline.
std::string EncodePem(const PemBlock& block);

// Whether the block carries the legacy encryption headers.
bool IsLegacyEncrypted(const PemBlock& block);

inline constexpr std::string_view kIncorrectPassword = "decryption password incorrect";

// The block's bytes encrypted in the legacy form under `password`.
Result<PemBlock> EncryptLegacyPemBlock(std::string type, std::string_view der,
                                       std::string_view password);

// The plain bytes of a legacy-encrypted block. Errors: the cipher is unknown or the IV
// malformed, or the password is wrong (kIncorrectPassword; a wrong password is caught by the
// padding check only, so now and then one yields garbage that fails later parsing).
Result<std::string> DecryptLegacyPemBlock(const PemBlock& block, std::string_view password);

}  // namespace orv::gatewaylib::certs
