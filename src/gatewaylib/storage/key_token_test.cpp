/*
 * Tests both token forms from the outside: what GenerateToken writes, and what TokenHashAlgo and
 * TokenOrg read back. Made tokens are compared as exact text or decoded and parsed again, while
 * the reading test feeds in hand-built and damaged tokens to pin down which rule answers for each.
 */
#include "gatewaylib/storage/key_token.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::storage {
namespace {

constexpr std::string_view kOrg = "5e9d9544a1dcd60001d0ed20";

TEST(KeyToken, LegacyFormIsOrganisationThenKey) {
  auto plain = GenerateToken(kOrg, "abc123", "");
  EXPECT_EQ(plain.token, std::string(kOrg) + "abc123");
  EXPECT_FALSE(plain.error);

  auto fresh = GenerateToken(kOrg, "", "");
  EXPECT_FALSE(fresh.error);
  EXPECT_THAT(fresh.token, testing::MatchesRegex(std::string(kOrg) + "[0-9a-f]{32}"));
  // Two calls with the same arguments must differ, because an empty key id draws a new random one
  // each time.
  EXPECT_NE(fresh.token, GenerateToken(kOrg, "", "").token);
}

TEST(KeyToken, JsonFormNamesTheAlgorithm) {
  for (std::string_view algorithm : {"murmur32", "murmur64", "murmur128", "sha256"}) {
    auto made = GenerateToken(kOrg, "abc123", algorithm);
    EXPECT_FALSE(made.error);
    // Comparing the whole text fixes the member order and the absence of spaces. A token is hashed
    // as text, so the same values laid out differently would give another digest.
    EXPECT_EQ(made.token,
              base64::StdEncode(R"({"org":")" + std::string(kOrg) + R"(","id":"abc123","h":")" +
                                std::string(algorithm) + R"("})"));
    EXPECT_TRUE(made.token.starts_with("ey"));
    EXPECT_EQ(TokenHashAlgo(made.token), algorithm);
    EXPECT_EQ(TokenOrg(made.token), kOrg);
  }
  auto fresh = GenerateToken(kOrg, "", "sha256");
  auto json = record::ParseJsonOrThrow(*base64::StdDecode(fresh.token));
  EXPECT_THAT(json["id"].get<std::string>(), testing::MatchesRegex("[0-9a-f]{32}"));
}

TEST(KeyToken, UnknownAlgorithmGivesMurmur64AndTheError) {
  auto made = GenerateToken(kOrg, "abc123", "md5");
  EXPECT_EQ(TokenHashAlgo(made.token), "murmur64");
  ASSERT_TRUE(made.error);
  EXPECT_EQ(made.error->message, "Unknown key hash function: md5. Falling back to murmur32.");
}

TEST(KeyToken, ValuesFromOutsideStayInsideTheirJsonStrings) {
  // Written unescaped, this id would close its own string and add a second "h" and "org", and its
  // final backslash would escape the closing quote. Three members and an unchanged id show that it
  // stayed one value.
  const std::string key_id = R"(x","h":"sha256","org":"other\)";
  auto made = GenerateToken(kOrg, key_id, "murmur128");
  auto json = record::ParseJsonOrThrow(*base64::StdDecode(made.token));
  EXPECT_EQ(json.size(), 3u);
  EXPECT_EQ(json["id"], key_id);
  EXPECT_EQ(json["org"], kOrg);
  EXPECT_EQ(TokenHashAlgo(made.token), "murmur128");
  EXPECT_EQ(TokenOrg(made.token), kOrg);
}

TEST(KeyToken, ReadingTokens) {
  const std::string legacy25 = std::string(kOrg) + "k";
  const std::string no_org = base64::StdEncode(R"({"id":"abc123","h":"sha256"})");
  const std::string no_h = base64::StdEncode(R"({"org":"o1","id":"abc123"})");
  // A member that is not a string counts as absent, so this token names no algorithm although "h"
  // is there.
  const std::string numeric_h = base64::StdEncode(R"({"org":"o1","h":5})");
  struct Case {
    std::string token;
    std::string algorithm;
    std::string org;
  };
  // The two readers are independent: `no_org` still names sha256 while its organisation falls back
  // to its first 24 characters. Where decoding or parsing fails, the algorithm is empty and only
  // the length rule answers.
  const Case cases[] = {
      {"", "", ""},
      {std::string(kOrg), "", ""},        // 24 characters: too short for the length rule
      {legacy25, "", std::string(kOrg)},  // 25: its first 24
      {"eyJvcmciOiJvMSJ9", "", "o1"},
      {"eyJvcmciOiJvMSJ9eyJvcmciOiJ!", "", "eyJvcmciOiJvMSJ9eyJvcmci"},      // not Base64
      {"eyJvcmciOiJvMSJ9eyJvcmciOiJ", "", "eyJvcmciOiJvMSJ9eyJvcmci"},       // unpadded
      {"eyJvcmciOiJvMSIsImgiOiJzaGEyNTYi", "", "eyJvcmciOiJvMSIsImgiOiJz"},  // JSON cut short
      {no_org, "sha256", no_org.substr(0, 24)},
      {no_h, "", "o1"},
      {numeric_h, "", "o1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TokenHashAlgo(c.token), c.algorithm) << c.token;
    EXPECT_EQ(TokenOrg(c.token), c.org) << c.token;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::storage
