#include "lib/base64/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace orv::base64 {
namespace {

TEST(Base64, KnownVectors) {
  // RFC 4648 section 10.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(StdEncode(plain), encoded);
    EXPECT_EQ(StdDecode(encoded), std::optional<std::string>(plain));
  }
  EXPECT_EQ(RawStdEncode("fo"), "Zm8");
  EXPECT_EQ(RawStdDecode("Zm8"), std::optional<std::string>("fo"));

  std::string reused = "text left from an earlier decoding";
  ASSERT_TRUE(StdDecodeInto("Zm9vYmE=", reused));
  EXPECT_EQ(reused, "fooba");
  EXPECT_FALSE(StdDecodeInto("Zm9vYmE", reused));
}

TEST(Base64, BinaryRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(StdDecode(StdEncode(all)), all);
  EXPECT_EQ(RawStdDecode(RawStdEncode(all)), all);
}

// One string decoded into again and again, growing and shrinking, holds each decoding whole.
TEST(Base64, DecodingIntoAKeptStringAcrossItsGrowth) {
  std::string kept;
  for (int step = 0; step < 600; ++step) {
    const int length = step < 300 ? step : 600 - step;
    std::string plain;
    for (int i = 0; i < length; ++i) plain += static_cast<char>(i * 7 + step);
    ASSERT_TRUE(StdDecodeInto(StdEncode(plain), kept)) << length;
    ASSERT_EQ(kept, plain) << length;
  }
}

TEST(Base64, RefusesMalformedText) {
  for (const char* bad : {"Zm9", "Zm9v=", "Zg=", "Z===", "Zm-v", "Zm9v Zg==", "Zh==", "=Zm9"}) {
    EXPECT_EQ(StdDecode(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(RawStdDecode("Zm8="), std::nullopt);
  EXPECT_EQ(RawStdDecode("Z"), std::nullopt);
}

// Every byte is judged at each of a whole group's four places: a character of the alphabet
// gives its six bits there, any other byte refuses the text.
TEST(Base64, EveryByteAtEveryPlaceOfAGroup) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const std::size_t bits = alphabet.find(c);
    for (std::size_t place = 0; place < 4; ++place) {
      std::string text = "QUJDQUJD";  // two groups: the second one varies
      text[4 + place] = c;
      const auto got = StdDecode(text);
      SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << place);
      if (bits == std::string::npos) {
        EXPECT_EQ(got, std::nullopt);
        continue;
      }
      ASSERT_TRUE(got.has_value());
      // "QUJD" is 0x414243; the varied place's six bits replace that place's.
      const std::uint32_t shift = 18 - 6 * static_cast<std::uint32_t>(place);
      const std::uint32_t v = (0x414243u & ~(63u << shift)) | static_cast<std::uint32_t>(bits)
                                                                  << shift;
      const std::string want = {'A',
                                'B',
                                'C',
                                static_cast<char>(v >> 16),
                                static_cast<char>(v >> 8 & 0xff),
                                static_cast<char>(v & 0xff)};
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(Base64, PrefixDecodingKeepsTheGroupsBeforeTheFirstFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"e3suYX19", "{{.a}}"},      // valid: all of it
      {"Zm9vYg==", "foob"},        // padding at the end
      {"e3suYX19!!", "{{.a}}"},    // a broken last group
      {"Zm9vYmFy*m9v", "foobar"},  // a fault inside the third group drops that group
      {"Zg==Zm9v", ""},            // padding before the end is a fault
      {"Zm9vZh==", "foo"},         // stray bits in the padded group
      {"Zm9vYg", "foo"},           // a group cut short
      {"", ""},
      {"!!", ""},
  };
  for (auto [text, plain] : cases) EXPECT_EQ(StdDecodePrefix(text), plain) << text;
}

}  // namespace
}  // namespace orv::base64
