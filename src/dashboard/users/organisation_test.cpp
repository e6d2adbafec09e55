/*
 * Checks the organisation record without a store: removal from the API register in memory, and the
 * JSON form.
 */
#include "dashboard/users/organisation.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::users {
namespace {

TEST(OrganisationDocument, RemoveApiReferenceDropsEveryEntryOfTheApi) {
  OrganisationDocument org;
  // The entries to drop stand first and last with another API between them, so the removal must
  // not stop at the first match or disturb the one that stays.
  org.Apis = {{"A", "a1"}, {"B", "b1"}, {"A again", "a1"}};
  EXPECT_FALSE(org.RemoveApiReference("zz"));
  EXPECT_EQ(org.Apis.size(), 3u);
  EXPECT_TRUE(org.RemoveApiReference("a1"));
  ASSERT_EQ(org.Apis.size(), 1u);
  EXPECT_EQ(org.Apis[0].APIID, "b1");
}

// The input leaves out keys such as "owner_slug" and the event's "email", and must decode all the
// same.
TEST(OrganisationDocument, JsonFormRoundTrips) {
  auto org = record::DecodeJson<OrganisationDocument>(
      R"({"id":"5f5e100000000000000000aa","owner_name":"Acme","cname":"portal.acme.test:8080",)"
      R"("apis":[{"api_human_name":"Orders","api_id":"o1"}],"developer_quota":5,)"
      R"("event_options":{"key_event":{"webhook":"http://hook","redis":true}},)"
      R"("org_options_meta":{"alternative_enabled":true}})");
  ASSERT_TRUE(org) << org.error().message;
  EXPECT_EQ(org->Events.at("key_event").Webhook, "http://hook");
  EXPECT_TRUE(org->OrgOptionsMeta.at("alternative_enabled").get<bool>());
  // Encoding, decoding and encoding again must give the same text, so a member lost on the way
  // shows up as a difference.
  auto again = record::DecodeJson<OrganisationDocument>(record::ToJson(*org));
  ASSERT_TRUE(again);
  EXPECT_EQ(record::ToJson(*again), record::ToJson(*org));
  EXPECT_EQ(again->Id.Hex(), "5f5e100000000000000000aa");
  EXPECT_EQ(again->Apis[0].ApiHumanName, "Orders");
}

}  // namespace
}  // namespace orv::dashboard::users
