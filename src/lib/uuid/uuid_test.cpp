/*
 * Exercises generation, parsing, field readers and JSON forms of UUIDs. Random ids can't be
 * compared with fixed values, so their tests look at shape, at the fixed version and variant bits,
 * and at how the other bits spread over many ids. The field tests instead parse texts whose bytes
 * were picked so that each reader has a known answer. Lengths other than 16 bytes and refused JSON
 * are covered as well, down to what the value holds after a failed read.
 */
#include "lib/uuid/uuid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orv::uuid {
namespace {

// The third group has to start with 4, the version. The fourth starts with 8, 9, a or b, because
// the variant fixes its top two bits at 10 and leaves the other two free.
TEST(Uuid, VersionFourTextForm) {
  auto a = NewV4();
  EXPECT_THAT(a, ::testing::MatchesRegex(
                     "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(a, NewV4());
}

TEST(Uuid, RandomOnesAreVersionFourOfTheRfcVariant) {
  Uuid a = NewRandom();
  EXPECT_EQ(a.VersionNumber(), (Field<std::uint8_t>{4, true}));
  EXPECT_EQ(a.GetVariant(), Variant::kRfc4122);
  // Index 14 is the first digit of the third group: 8 digits, a dash, 4 digits and a dash come
  // before it.
  EXPECT_EQ(a.String()[14], '4');
  EXPECT_NE(a, NewRandom());
  // Domain and id exist only in version 2, so a version 4 UUID has to report both as absent.
  EXPECT_FALSE(a.GetDomain().ok);
  EXPECT_FALSE(a.Id().ok);
}

// Over 2,000 ids the six fixed bits never move and each of the other 122 is seen both set and
// clear (a bit left unfilled or masked away stays put; chance of a false failure ~2^-1900);
// no id repeats. Both generators, the text form read back through Parse.
TEST(Uuid, RandomIdsFixOnlyTheVersionAndVariantBits) {
  // NewV4 yields text, so it goes through Parse to give the same 16 bytes to count as NewRandom.
  const std::vector<std::pair<std::string, std::function<Uuid()>>> generators = {
      {"NewV4", [] { return *Parse(NewV4()); }},
      {"NewRandom", [] { return NewRandom(); }},
  };
  for (const auto& [name, generate] : generators) {
    SCOPED_TRACE(name);
    std::array<int, 128> set{};
    std::set<std::string> seen;
    constexpr int kIds = 2000;
    for (int i = 0; i < kIds; ++i) {
      const Uuid id = generate();
      // The bit loop indexes bytes 0 to 15, so a wrong length has to end the test before it.
      ASSERT_EQ(id.bytes.size(), 16u);
      ASSERT_TRUE(seen.insert(id.String()).second) << id.String();
      // Bit 0 is the high bit of byte 0, the order in which the text is read. Bit 49, for example,
      // is byte 6 shifted right by 6, the one set bit of the version nibble 0100.
      for (int bit = 0; bit < 128; ++bit) set[bit] += (id.bytes[bit / 8] >> (7 - bit % 8)) & 1;
    }
    // Byte 6's high nibble is 0100, byte 8's two high bits are 10.
    const std::map<int, int> fixed = {{48, 0}, {49, 1}, {50, 0}, {51, 0}, {64, 1}, {65, 0}};
    for (int bit = 0; bit < 128; ++bit) {
      if (auto it = fixed.find(bit); it != fixed.end()) {
        // A bit fixed at 1 is counted in all 2,000 ids and a bit fixed at 0 in none, so one stray
        // id breaks the equality.
        EXPECT_EQ(set[bit], it->second * kIds) << "fixed bit " << bit;
      } else {
        EXPECT_GT(set[bit], 0) << "bit " << bit << " never set";
        EXPECT_LT(set[bit], kIds) << "bit " << bit << " never clear";
      }
    }
  }
}

// The refused texts each break one rule: a digit beyond f, a first dash at 9 instead of 8 with the
// length still 36, no dashes, a misspelt prefix, and no text. Accepted ones print in lower case
// without the prefix, whatever the input looked like.
TEST(Uuid, ParseAcceptsOnlyTheCanonicalLayout) {
  struct Case {
    std::string text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
           {"URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8", true},
           {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
           {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", false},
           {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", false},
           {"6ba7b8109dad11d180b400c04fd430c8", false},
           {"urx:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", false},
           {"", false},
       }) {
    auto parsed = Parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    }
  }
  EXPECT_EQ(NameSpaceDNS().URN(), "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(Nil().String(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, FieldsOfAVersionOneAndAVersionTwoUuid) {
  Uuid dns = NameSpaceDNS();  // version 1, RFC variant
  EXPECT_EQ(dns.VersionNumber(), (Field<std::uint8_t>{1, true}));
  EXPECT_EQ(dns.GetVariant(), Variant::kRfc4122);
  // The timestamp is stored low part first: 6ba7b810, then 9dad, then 11d1. Without the version
  // digit the last gives 1d1, and put together from the high end they read 1d1 9dad 6ba7b810.
  EXPECT_EQ(dns.GetTime(), (Field<std::int64_t>{0x1d19dad6ba7b810, true}));
  // The bytes are 80 b4; masking off the two variant bits of 80 leaves 00b4.
  EXPECT_EQ(dns.ClockSequence(), (Field<std::uint16_t>{0x00b4, true}));
  EXPECT_EQ(dns.NodeID(), (std::vector<std::uint8_t>{0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}));

  // In version 2 the first four bytes hold the id, 0x3e8 = 1000, and byte 9 holds the domain, 02.
  // Byte 8 is c0, whose leading bits 110 mark the Microsoft variant.
  Uuid dce = *Parse("000003e8-9dad-21d1-c002-00c04fd430c8");
  EXPECT_EQ(dce.GetDomain(), (Field<std::uint8_t>{2, true}));
  EXPECT_EQ(Domain{dce.GetDomain().value}.String(), "Org");
  EXPECT_EQ(dce.Id(), (Field<std::uint32_t>{1000, true}));
  EXPECT_EQ(dce.GetVariant(), Variant::kMicrosoft);
  // Leading bits 111 (e0) mean future and a leading 0 (70) means reserved.
  EXPECT_EQ(Parse("00000000-0000-0000-e000-000000000000")->GetVariant(), Variant::kFuture);
  EXPECT_EQ(Parse("00000000-0000-0000-7000-000000000000")->GetVariant(), Variant::kReserved);
}

TEST(Uuid, InvalidLengthsReadAsNothing) {
  Uuid short_one{std::vector<std::uint8_t>(15, 0xab)};
  EXPECT_EQ(short_one.String(), "");
  EXPECT_EQ(short_one.URN(), "");
  EXPECT_FALSE(short_one.VersionNumber().ok);
  EXPECT_EQ(short_one.GetVariant(), Variant::kInvalid);
  EXPECT_FALSE(short_one.GetTime().ok);
  EXPECT_FALSE(short_one.ClockSequence().ok);
  EXPECT_TRUE(short_one.NodeID().empty());
  EXPECT_EQ(short_one.MarshalJSON(), "\"\"");
  EXPECT_EQ(Uuid{}.MarshalJSON(), "\"\"");
}

TEST(Uuid, UnixTimeTruncatesTowardZero) {
  // The Unix epoch counted in 100-nanosecond steps from 15 October 1582.
  constexpr std::int64_t kEpoch = 122192928000000000;
  EXPECT_EQ(Time{kEpoch}.UnixTime(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_EQ(Time{kEpoch + 1}.UnixTime(), (std::pair<std::int64_t, std::int64_t>{0, 100}));
  // One step before the epoch stays in second 0 with -100 ns; a flooring division would give
  // second -1 and 999,999,900 ns.
  EXPECT_EQ(Time{kEpoch - 1}.UnixTime(), (std::pair<std::int64_t, std::int64_t>{0, -100}));
  EXPECT_EQ(Time{kEpoch + 25'000'000}.UnixTime(),
            (std::pair<std::int64_t, std::int64_t>{2, 500'000'000}));
}

TEST(Uuid, Names) {
  EXPECT_EQ(Version{4}.String(), "VERSION_4");
  // 16 is the first value that does not fit the 4-bit version field.
  EXPECT_EQ(Version{16}.String(), "BAD_VERSION_16");
  EXPECT_EQ(VariantName(1), "RFC4122");
  EXPECT_EQ(VariantName(9), "BadVariant9");
  EXPECT_EQ(Domain{0}.String(), "Person");
  EXPECT_EQ(Domain{7}.String(), "Domain7");
}

TEST(Uuid, JsonForms) {
  Uuid id = NameSpaceURL();
  EXPECT_EQ(id.MarshalJSON(), "\"6ba7b811-9dad-11d1-80b4-00c04fd430c8\"");
  Uuid read = Nil();
  ASSERT_TRUE(read.UnmarshalJSON(id.MarshalJSON()));
  EXPECT_EQ(read, id);
  // Both empty forms succeed without touching the value, so it still equals the id read before.
  ASSERT_TRUE(read.UnmarshalJSON("\"\""));
  ASSERT_TRUE(read.UnmarshalJSON(""));
  EXPECT_EQ(read, id);
  // The last text is a valid UUID but lacks the quotes of a JSON string.
  for (std::string_view bad : {"null", "\"not-a-uuid\"", "6ba7b811-9dad-11d1-80b4-00c04fd430c8"}) {
    auto refused = read.UnmarshalJSON(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "invalid UUID format");
  }
  // A refused read must leave the earlier value whole.
  EXPECT_EQ(read, id);
}

}  // namespace
}  // namespace orv::uuid
