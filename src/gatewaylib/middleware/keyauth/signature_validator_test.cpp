/*
 * Pins down the text that is hashed, the accepted hasher names, and the edges of time window and
 * hex decoding. Nearly all checks pass a fixed time to ValidateAt, so they do not depend on the
 * clock.
 */
#include "gatewaylib/middleware/keyauth/signature_validator.hpp"

#include <gtest/gtest.h>

#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::middleware::keyauth {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, since a negative char shifted right would index before the table.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(SignatureValidator, HashersAndNames) {
  auto md5 = SignatureValidator::ForHasher("MasheryMD5");
  ASSERT_TRUE(md5);
  // MD5 of "ks42".
  EXPECT_EQ(Hex(md5->Hash("k", "s", 42)), "5a51ad5fa09433873590304a9c89a4fe");
  auto sha = SignatureValidator::ForHasher("MasherySHA256");
  ASSERT_TRUE(sha);
  // A negative timestamp keeps its sign in the text: "k", "s" and -5 join to "ks-5".
  EXPECT_EQ(Hex(sha->Hash("k", "s", -5)), secure::Sha256Hex("ks-5"));
  // Differs from a known name only in the case of its first letter.
  auto wrong = SignatureValidator::ForHasher("masheryMD5");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "unsupported hasher type (masheryMD5)");
}

TEST(SignatureValidator, WindowAroundNow) {
  auto v = *SignatureValidator::ForHasher("MasheryMD5");
  const std::int64_t now = 1'700'000'000;
  auto sig = [&](std::int64_t t) { return Hex(v.Hash("key", "secret", t)); };
  // Skew 2 accepts now - 2 and refuses now - 3, so both ends of the window are inclusive.
  // Characters after the full digest are ignored, whether non-hex or a lone digit, but 30 digits
  // decode to 15 bytes, one short of an MD5 digest.
  struct Case {
    const char* name;
    std::string signature;
    std::int64_t skew;
    bool valid;
  } cases[] = {
      {"now, skew 0", sig(now), 0, true},
      {"a second ahead, skew 0", sig(now + 1), 0, false},
      {"two behind, skew 2", sig(now - 2), 2, true},
      {"two ahead, skew 2", sig(now + 2), 2, true},
      {"three behind, skew 2", sig(now - 3), 2, false},
      {"negative skew", sig(now), -1, false},
      {"upper case", [&] { auto s = sig(now); for (char& c : s) c = static_cast<char>(std::toupper(c)); return s; }(), 0, true},
      {"trailing junk", sig(now) + "zz", 0, true},
      {"one extra digit", sig(now) + "a", 0, true},
      {"truncated", sig(now).substr(0, 30), 0, false},
      {"not hex", "xyz", 5, false},
      {"empty", "", 5, false},
  };
  for (const auto& c : cases) {
    auto got = v.ValidateAt(c.signature, "key", "secret", c.skew, now);
    EXPECT_EQ(got.has_value(), c.valid) << c.name;
    if (!got) {
      EXPECT_EQ(got.error().message, "signature is not valid") << c.name;
    }
  }
  // The one check against the real clock; the skew of 5 covers a second that turns between signing
  // and validating.
  EXPECT_TRUE(v.Validate(sig(std::time(nullptr)), "key", "secret", 5));
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::keyauth
