/*
 * Checks that ParsedProfiles reuses the result for a text seen before, parses a changed text anew,
 * refuses broken text and stays right past its limit.
 */
#include "identitybroker/providerkinds/parsed_profiles.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::identitybroker::providers {
namespace {

// The name is pasted in unescaped, so it must hold no quotes or backslashes.
std::string ProfileText(const std::string& name) {
  return R"({"ID":"p1","Name":")" + name + R"(","ProviderName":"ADProvider"})";
}

TEST(ParsedProfiles, AChangedTextIsParsedAgainAndTheSameTextIsNot) {
  ParsedProfiles profiles;
  auto first = profiles.Parse(ProfileText("first"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)->Name, "first");
  auto again = profiles.Parse(ProfileText("first"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());  // kept: not parsed again

  auto changed = profiles.Parse(ProfileText("changed"));
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)->Name, "changed");
  // The changed text got an entry of its own and did not replace the first.
  EXPECT_EQ((*profiles.Parse(ProfileText("first")))->Name, "first");
}

TEST(ParsedProfiles, ATextThatIsNoProfileIsRefusedEveryTime) {
  ParsedProfiles profiles;
  // The second round shows that a failure does not leave an entry that would pass later.
  for (int i = 0; i < 2; ++i) {
    auto parsed = profiles.Parse(R"({"Name": )");
    EXPECT_FALSE(parsed);
  }
}

TEST(ParsedProfiles, PastTheLimitEveryTextIsStillParsedRight) {
  ParsedProfiles profiles;
  // With a limit of 64 this parses 129 distinct texts, so the map is cleared twice, at i = 64 and
  // i = 128.
  for (std::size_t i = 0; i <= 2 * ParsedProfiles::kMaxKept; ++i) {
    const std::string name = "profile " + std::to_string(i);
    auto parsed = profiles.Parse(ProfileText(name));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)->Name, name);
  }
  // Dropped by the clearing at i = 64, so it is parsed anew here.
  EXPECT_EQ((*profiles.Parse(ProfileText("profile 0")))->Name, "profile 0");
}

}  // namespace
}  // namespace orv::identitybroker::providers
