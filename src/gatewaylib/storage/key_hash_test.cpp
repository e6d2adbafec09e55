/*
 * Checks how key text is turned into a digest, how an algorithm name is resolved, and when a key
 * is hashed at all. The expected digests are computed here straight from murmur3 and OpenSSL, then
 * compared with what HashStr and AppendHashStr give. Tokens come from GenerateToken, which ties
 * the digest to the algorithm name carried inside the token. The last test changes the
 * process-wide configuration and sets HashKeys to false again before it ends.
 */
#include "gatewaylib/storage/key_hash.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/base64/base64.hpp"
#include "lib/murmur3/murmur3.hpp"

namespace orv::gatewaylib::storage {
namespace {

// Padded to eight digits, so a sum with leading zero bits keeps its width: a sum of 0 prints as
// "00000000".
std::string Murmur32Hex(std::string_view text) {
  return fmt::format("{:08x}", murmur3::Sum32(text));
}
std::string Murmur128Hex(std::string_view text) {
  // The first half fills the first 16 digits, which is why the murmur64 case below can take
  // substr(0, 16) of this text.
  auto [h1, h2] = murmur3::Sum128(text);
  return fmt::format("{:016x}{:016x}", h1, h2);
}
std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  // EVP_Digest has set `size`; SHA-256 gives 32 bytes, hence 64 digits.
  for (unsigned i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

TEST(KeyHash, DigestOfTheTokenTextUnderTheAlgorithmItNames) {
  const std::string org = "5e9d9544a1dcd60001d0ed20";
  const std::string legacy = org + "abc123";
  const std::string t32 = GenerateToken(org, "abc123", "murmur32").token;
  const std::string t64 = GenerateToken(org, "abc123", "murmur64").token;
  const std::string t128 = GenerateToken(org, "abc123", "murmur128").token;
  const std::string t256 = GenerateToken(org, "abc123", "sha256").token;
  const std::string no_h = base64::StdEncode(R"({"org":"o1","id":"abc123"})");
  const std::string unknown = base64::StdEncode(R"({"org":"o1","id":"abc123","h":"md5"})");
  const std::string not_base64 = "eyJvcmciOiJvMSJ9eyJvcmciOiJ!";
  struct Case {
    std::string token;
    std::string want;
  };
  // Text with no readable, known "h" is expected under murmur32: the empty token, the legacy form,
  // a missing member, an unknown name and invalid Base64.
  const Case cases[] = {
      {"", "00000000"},
      {legacy, Murmur32Hex(legacy)},
      {t32, Murmur32Hex(t32)},
      {t64, Murmur128Hex(t64).substr(0, 16)},
      {t128, Murmur128Hex(t128)},
      {t256, Sha256Hex(t256)},
      {no_h, Murmur32Hex(no_h)},
      {unknown, Murmur32Hex(unknown)},
      {not_base64, Murmur32Hex(not_base64)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashStr(c.token), c.want) << c.token;
    // Starting from a non-empty string shows that AppendHashStr keeps what is already there.
    std::string appended = "prefix:";
    AppendHashStr(appended, c.token);
    EXPECT_EQ(appended, "prefix:" + c.want);
  }
  EXPECT_EQ(HashStr(t256).size(), 64u);
}

TEST(KeyHash, SelectingAnAlgorithm) {
  EXPECT_EQ(SelectHash("").algorithm, HashAlgorithm::kMurmur32);
  EXPECT_FALSE(SelectHash("").error);
  EXPECT_EQ(SelectHash("murmur128").algorithm, HashAlgorithm::kMurmur128);
  EXPECT_FALSE(SelectHash("murmur128").error);
  // Names are case-sensitive: "SHA256" is not "sha256", so it yields murmur32 together with an
  // error.
  auto unknown = SelectHash("SHA256");
  EXPECT_EQ(unknown.algorithm, HashAlgorithm::kMurmur32);
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->message, "Unknown key hash function: SHA256. Falling back to murmur32.");
}

TEST(KeyHash, HashKeyFollowsTheLibrarySetting) {
  const std::string token = "5e9d9544a1dcd60001d0ed20abc123";
  EXPECT_EQ(HashKey(token), token);
  config::SetGlobal([](config::Config& c) { c.HashKeys = true; });
  EXPECT_EQ(HashKey(token), HashStr(token));
  // The global configuration outlives this test, so the switch is turned off again for whatever
  // runs next in the process.
  config::SetGlobal([](config::Config& c) { c.HashKeys = false; });
  EXPECT_EQ(HashKey(token), token);
}

}  // namespace
}  // namespace orv::gatewaylib::storage
