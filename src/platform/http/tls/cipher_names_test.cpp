/*
 * Pins down both lookups: the list conversion with unknown and repeated names, and the single
 * lookup with exact and near-miss names.
 */
#include "platform/http/tls/cipher_names.hpp"

#include <gtest/gtest.h>

namespace orv::platform::http {

TEST(CipherNames, MapsKnownNamesSkipsUnknownAndKeepsRepeats) {
  EXPECT_EQ(CipherAliasesToCodes({"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_NOT_A_SUITE",
                                  "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"}),
            (std::vector<std::uint16_t>{0xC02F, 0xC02F}));
  // With no name known the result is empty, not an error.
  EXPECT_TRUE(CipherAliasesToCodes({"nothing", "known"}).empty());
}

TEST(CipherNames, NamesMatchExactly) {
  struct Case {
    const char* name;
    // Holding nullopt as an expected value lets hits and misses share one table.
    std::optional<std::uint16_t> code;
  } cases[] = {
      {"TLS_RSA_WITH_RC4_128_SHA", 0x0005},
      {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 0xC02C},
      {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", 0xCCA8},
      {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", 0xCCA9},
      // The ChaCha20 names carry no hash suffix; lower case is a different name.
      {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", std::nullopt},
      {"tls_rsa_with_aes_128_cbc_sha", std::nullopt},
      {"", std::nullopt},
  };
  // The name is printed on failure, since the cases share this line.
  for (const auto& c : cases) EXPECT_EQ(CipherCode(c.name), c.code) << c.name;
}

}  // namespace orv::platform::http
