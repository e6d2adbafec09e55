/*
 * Checks the in-memory rewriting of a developer's subscription entries together with the matching
 * Keys map, without a store. Setting policies is tested through a table of before and after
 * states, and removal through two successive calls on one record.
 */
#include "dashboard/portal/developer_subscriptions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orv::dashboard::portal {
namespace {

using Subscriptions = std::map<std::string, std::string>;

TEST(DeveloperSubscriptions, SettingAKeysPoliciesRewritesEveryEntry) {
  struct Case {
    const char* what;
    Subscriptions before;
    std::vector<std::string> policies;
    Subscriptions after;
  };
  // In the second case "J,K,L" under P1 loses K and becomes "J,L", while P2 is created with "K".
  // The last case guards against matching by substring: "KK" contains K but is a different id, so
  // P1 stays unchanged.
  const Case cases[] = {
      {"moved from P1 to P2, P3 untouched",
       {{"P1", "K"}, {"P3", "J"}},
       {"P2"},
       {{"P2", "K"}, {"P3", "J"}}},
      {"moved while P1 lists a second key",
       {{"P1", "J,K,L"}},
       {"P2"},
       {{"P1", "J,L"}, {"P2", "K"}}},
      {"P1 kept and P2 added", {{"P1", "K"}}, {"P1", "P2"}, {{"P1", "K"}, {"P2", "K"}}},
      {"appended after the other keys", {{"P1", "J"}}, {"P1"}, {{"P1", "J,K"}}},
      {"a longer id holding K is another key", {{"P1", "KK"}}, {"P2"}, {{"P1", "KK"}, {"P2", "K"}}},
  };
  for (const auto& c : cases) {
    PortalDeveloper dev;
    dev.Subscriptions = c.before;
    SetKeyPolicies(dev, "K", c.policies);
    EXPECT_EQ(dev.Subscriptions, c.after) << c.what;
    EXPECT_EQ(dev.Keys.at("K"), c.policies) << c.what;
  }
}

TEST(DeveloperSubscriptions, RemovingAKeyCleansEveryEntryAndSaysWhetherItWasHeld) {
  PortalDeveloper dev;
  dev.Keys = {{"K", {"P1", "P2"}}, {"J", {"P1"}}};
  // K shares P1 with J but is alone under P2, so one removal covers both outcomes: a shortened
  // entry and an entry that disappears.
  dev.Subscriptions = {{"P1", "J,K"}, {"P2", "K"}};
  EXPECT_TRUE(RemoveKey(dev, "K"));
  EXPECT_EQ(dev.Subscriptions, (Subscriptions{{"P1", "J"}}));
  EXPECT_EQ(dev.Keys.count("K"), 0u);
  // By now neither form holds K, so the repeated call reports false, and J must still be there.
  EXPECT_FALSE(RemoveKey(dev, "K"));
  EXPECT_EQ(dev.Keys.count("J"), 1u);
}

}  // namespace
}  // namespace orv::dashboard::portal
