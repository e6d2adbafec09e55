/*
 * Checks SpendAssertion with the memory inside the process and with a store set by the host. The
 * current time is passed in as an argument, so nothing has to wait for an entry to expire. The
 * process memory and the store setting both outlive a single call, so the rows of the first test
 * build on each other and the second test removes its store at the end.
 */
#include "identitybroker/providers/saml_replay.hpp"

#include <gtest/gtest.h>

#include <string>

#include "identitybroker/providerkinds/saml_spent_store.hpp"

namespace orv::identitybroker::providers {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

TEST(SpentSamlAssertions, EachIsSpentOnceUntilItsTimeHasPassed) {
  const auto t0 = Clock::now();
  struct Case {
    const char* issuer;
    const char* id;
    seconds at;  // after t0
    bool spent;
  };
  // The entry for idp-a and a-1 made at 0 ends at 60. It refuses at 10 and 59, is dropped at 60
  // because an end equal to now counts as past, and the new entry then refuses at 61. Another
  // issuer or another id is a separate entry.
  const Case cases[] = {
      {"idp-a", "a-1", seconds(0), true},    {"idp-a", "a-1", seconds(10), false},
      {"idp-b", "a-1", seconds(10), true},   {"idp-a", "a-2", seconds(10), true},
      {"idp-a", "a-1", seconds(59), false},  {"idp-a", "a-1", seconds(60), true},
      {"idp-a", "a-1", seconds(61), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpendAssertion(c.issuer, c.id, t0 + c.at + seconds(60), t0 + c.at), c.spent)
        << c.issuer << " " << c.id << " at " << c.at.count();
  }
}

TEST(SpentSamlAssertions, TheHostsStoreDecidesAndAFailureRefuses) {
  std::string seen_key;
  seconds seen_lifetime{0};
  Result<bool> answer = true;
  SetSAMLSpentAssertionStore([&](std::string_view key, seconds lifetime) -> Result<bool> {
    seen_key = key;
    seen_lifetime = lifetime;
    return answer;
  });
  const auto now = Clock::now();
  EXPECT_TRUE(SpendAssertion("idp", "s-1", now + std::chrono::milliseconds(30500), now));
  EXPECT_TRUE(seen_key.starts_with("saml-spent-assertion-")) << seen_key;
  // 30.5 seconds are rounded up, since rounding down would let the store forget the assertion half
  // a second early.
  EXPECT_EQ(seen_lifetime, seconds(31));
  answer = false;
  EXPECT_FALSE(SpendAssertion("idp", "s-1", now + seconds(30), now));
  answer = Result<bool>(std::unexpected(Error("connection refused")));
  EXPECT_FALSE(SpendAssertion("idp", "s-2", now + seconds(30), now));
  // The lambda refers to locals of this test, so it must not stay set after they are gone.
  SetSAMLSpentAssertionStore(nullptr);
}

}  // namespace
}  // namespace orv::identitybroker::providers
