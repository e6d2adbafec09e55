/*
 * Translates configured suite names to their codes through one fixed table. The list conversion
 * runs each name through the single lookup, so both accept exactly the same names.
 */
#include "platform/http/tls/cipher_names.hpp"

#include <array>
#include <utility>

namespace orv::platform::http {
namespace {

// The count is part of the type and changes with the rows: too small does not compile, too large
// adds rows with an empty name and code 0.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 22> kCiphers{{
    {"TLS_RSA_WITH_RC4_128_SHA", 0x0005},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", 0x000A},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", 0x002F},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", 0x0035},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", 0x003C},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", 0x009C},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", 0x009D},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", 0xC007},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", 0xC009},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", 0xC00A},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", 0xC011},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", 0xC012},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", 0xC013},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 0xC014},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 0xC023},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 0xC027},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0xC02F},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 0xC02B},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 0xC030},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02C},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", 0xCCA8},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", 0xCCA9},
}};

}  // namespace

std::optional<std::uint16_t> CipherCode(std::string_view name) {
  // A linear scan, so the order of the rows does not matter while names are unique.
  for (const auto& [n, code] : kCiphers) {
    if (n == name) return code;
  }
  return std::nullopt;
}

std::vector<std::uint16_t> CipherAliasesToCodes(const std::vector<std::string>& names) {
  std::vector<std::uint16_t> codes;
  for (const auto& name : names) {
    // Skipping shortens the result, so positions need not match those in `names`: an unknown
    // second name of three leaves two codes.
    if (auto code = CipherCode(name)) codes.push_back(*code);
  }
  return codes;
}

}  // namespace orv::platform::http
