/*
 * Checks the JSON forms of sessions, policies and client requests, and how a session resolves its
 * policy ids. Most tests build a record or decode a literal text, then compare members or the text
 * written back, so names, order and omission rules are pinned as well as values. One test runs the
 * same texts through two session decoders and requires them to agree. Renaming, adding or
 * reordering a session field therefore shows up here first.
 */
#include "gatewaylib/user/session_state.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/user/oauth_client.hpp"
#include "gatewaylib/user/policy.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::user {
namespace {

using record::Json;

// Walks one session through the cases in turn: nothing set, the single id alone, both set, then
// SetPolicies. The single id is still "single" when the list is filled, so the third check shows
// that the list wins.
TEST(SessionState, PolicyIDs) {
  SessionState s;
  EXPECT_TRUE(s.PolicyIDs().empty());
  s.ApplyPolicyID = "single";
  EXPECT_EQ(s.PolicyIDs(), (std::vector<std::string>{"single"}));
  s.ApplyPolicies = {"p1", "p2"};
  EXPECT_EQ(s.PolicyIDs(), (std::vector<std::string>{"p1", "p2"}));
  s.SetPolicies({"p3"});
  EXPECT_TRUE(s.ApplyPolicyID.empty());
  EXPECT_EQ(s.PolicyIDs(), (std::vector<std::string>{"p3"}));
}

TEST(SessionState, StoredFormHasEveryMemberOnceAndNothingElse) {
  SessionState s;
  // Indexing the null map creates the "a1" entry. SetBy is filled only so that its text can be
  // searched for in the output below.
  s.AccessRights["a1"].Limit = APILimit{.QuotaMax = 5, .SetBy = "policy-1"};
  const std::string text = record::ToJson(s);
  Json j = record::ParseJsonOrThrow(text);
  std::vector<std::string> keys;
  // Parsed a second time into OrderedJson because the comparison below depends on the members
  // staying in the order they were written.
  const auto in_order = record::ParseJsonOrThrow<record::OrderedJson>(text);
  for (const auto& [key, value] : in_order.items()) keys.push_back(key);
  // A field added to SessionState's ORV_RECORD needs its name here at the same position. The key
  // hash is not among them, as it is never stored.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "last_check", "allowance", "rate", "per", "throttle_interval",
                      "throttle_retry_limit", "max_query_depth", "date_created", "expires",
                      "quota_max", "quota_renews", "quota_remaining", "quota_renewal_rate",
                      "access_rights", "org_id", "oauth_client_id", "oauth_keys", "certificate",
                      "basic_auth_data", "jwt_data", "hmac_enabled",
                      "enable_http_signature_validation", "hmac_string", "rsa_certificate_id",
                      "is_inactive", "apply_policy_id", "apply_policies", "data_expires",
                      "monitor", "enable_detail_recording", "enable_detailed_recording",
                      "meta_data", "tags", "alias", "last_updated", "id_extractor_deadline",
                      "session_lifetime", "token_derived"}));
  // The policy that set a limit is bookkeeping of a merge, never part of the stored form.
  EXPECT_EQ(text.find("policy-1"), std::string::npos);
  EXPECT_EQ(j["access_rights"]["a1"]["limit"]["quota_max"], 5);
}

TEST(SessionState, DecodingIgnoresUnknownMembersAndLeavesAbsentOnesZero) {
  auto s = record::DecodeJson<SessionState>(
      R"({"rate":5,"no_such_member":{"x":1},"rsa_certificate_id":"c1",
          "basic_auth_data":{"password":"$2a$x","hash_type":"bcrypt"},
          "access_rights":{"a1":{"api_id":"a1","allowed_urls":[{"url":"/x","methods":["GET"]}],
                                 "limit":{"rate":2,"set_by_policy":true}}},
          "monitor":{"trigger_limits":[80.5]},"session_lifetime":30})");
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->Rate, 5);
  EXPECT_EQ(s->RSACertificateId, "c1");
  EXPECT_EQ(s->BasicAuthData.Hash, "bcrypt");
  EXPECT_EQ(s->AccessRights["a1"].AllowedURLs[0].Methods[0], "GET");
  ASSERT_TRUE(s->AccessRights["a1"].Limit);
  EXPECT_TRUE(s->AccessRights["a1"].Limit->SetByPolicy);
  EXPECT_EQ(s->Monitor.TriggerLimits, (std::vector<double>{80.5}));
  EXPECT_EQ(s->SessionLifetime, 30);
  // The text names no per, org_id or tags, so these keep their initial values; the absent list
  // stays null and is not turned into an empty one.
  EXPECT_EQ(s->Per, 0);
  EXPECT_TRUE(s->OrgID.empty());
  EXPECT_TRUE(s->Tags.IsNull());

  // A known member of the wrong type fails the whole decode; it is not skipped like an unknown one
  // or left at zero.
  EXPECT_FALSE(record::DecodeJson<SessionState>(R"({"expires":"soon"})"));
}

// Sessions are read straight from their text where they can be: each text reads to the same
// session, or fails alike, through the direct read and through the tree.
TEST(SessionState, TheDirectReadAgreesWithTheTreeDecoder) {
  // Fills nested records, lists, an optional limit, a time and free metadata with a null and a
  // non-ASCII letter, so that the first text exercises many kinds of member at once.
  SessionState full;
  full.Rate = 2.5;
  full.Expires = -1;
  full.DateCreated = record::Time::Now();
  full.AccessRights["a1"] = AccessDefinition{
      .APIName = "one", .APIID = "a1", .Versions = {"v1"},
      .AllowedURLs = {{.URL = "/x", .Methods = {"GET"}}},
      .Limit = APILimit{.Rate = 3, .QuotaMax = 5}, .AllowanceScope = "s"};
  full.MetaData = record::ParseJsonOrThrow(R"({"n":{"deep":[1,"two",null]},"u":"\u00e9"})");
  full.Tags = record::NullableList<std::string>{"t1", "t2"};
  full.BasicAuthData.User = "user";
  const std::string texts[] = {
      record::ToJson(full),
      record::ToJson(SessionState{}),
      R"({"rate":5,"no_such_member":{"x":[1,{"y":true}]},"session_lifetime":30})",
      R"({"Rate":5})",                       // a name that matches only without letter case
      R"({"rate":5,"rate":6})",              // a member twice
      R"({"quota_max":1e3,"expires":12.0})",  // numbers an integer member takes or refuses
      R"({"date_created":"2024-02-03T04:05:06.5+01:00","last_updated":"17"})",
      R"({"expires":"soon"})",
      R"({"rate":})",
      R"(  {"alias":"a\"b\n"}  )",
  };
  for (const std::string& text : texts) {
    // Adds the text to any failure message, as the loop would not otherwise show which one was
    // being read.
    SCOPED_TRACE(text);
    SessionState direct;
    SessionState tree;
    const Status by_direct = record::FromJsonDirectFirst(text, direct);
    const Status by_tree = record::FromJson(text, tree);
    // Only agreement is required, not success: a text that both readers refuse passes. The written
    // forms are compared only when both succeeded, so what a failed read leaves in its session is
    // not checked.
    ASSERT_EQ(by_direct.has_value(), by_tree.has_value());
    if (by_tree) EXPECT_EQ(record::ToJson(direct), record::ToJson(tree));
  }
  // The common shape is the direct read's own (no fallback to the tree).
  SessionState read;
  // FromJsonDirectFirst may fall back to the tree, so the loop above would pass even if the direct
  // read handled none of the texts. Calling ReadJsonDirect alone rules that out for a full
  // session.
  EXPECT_TRUE(record::ReadJsonDirect(record::ToJson(full), read));
  EXPECT_EQ(record::ToJson(read), record::ToJson(full));
}

TEST(Policy, JsonFormReadsGraphQLEntriesAndPartitions) {
  auto p = record::DecodeJson<Policy>(
      R"({"_id":"5f1e2d3c4b5a697887766554","id":"gold","org_id":"o1","rate":10,
          "partitions":{"per_api":true},"graphql_access_rights":{"g1":{"ignored":1}},
          "access_rights":{"a1":{"api_id":"a1"}},"enable_http_signature_validation":true})");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->MID.Hex(), "5f1e2d3c4b5a697887766554");
  EXPECT_TRUE(p->Partitions.PerAPI);
  // Partitions is present in the text but acl is not, so that flag keeps its default of false.
  EXPECT_FALSE(p->Partitions.Acl);
  EXPECT_TRUE(p->GraphQL.contains("g1"));
  // BsonSkip on this field concerns the stored form alone; JSON still carries it.
  EXPECT_TRUE(p->EnableHTTPSignatureValidation);
  Json j = record::ParseJsonOrThrow(record::ToJson(*p));
  // GraphAccessDefinition has no fields, so "ignored" is dropped on reading while the key "g1"
  // survives, and the entry is written back as an empty object.
  EXPECT_EQ(j["graphql_access_rights"], record::ParseJsonOrThrow(R"({"g1":{}})"));
  EXPECT_EQ(j["access_rights"]["a1"]["api_id"], "a1");
  EXPECT_EQ(j["id"], "gold");
}

TEST(NewClientRequest, EmptyIdsAreLeftOutButThePolicyIdIsAlwaysWritten) {
  // Client id, secret and metadata are left unset and vanish through OmitEmpty, whereas policy_id
  // and description lack that option and appear as empty strings. No api_model appears either,
  // since NoSchemaModel makes that field skipped.
  NewClientRequest request{.ClientRedirectURI = "http://r", .APIID = "a1"};
  EXPECT_EQ(record::ToJson(request),
            R"({"redirect_uri":"http://r","api_id":"a1","policy_id":"","description":""})");
  NewClientRequest answer{.ClientID = "c1",
                          .ClientSecret = "s",
                          .ClientRedirectURI = "http://r",
                          .MetaData = record::ParseJsonOrThrow(R"({"orv_developer_id":"d1"})"),
                          .PolicyID = "p1"};
  // Here APIID is the unset one, so api_id is missing, and the members follow the order of the
  // field list, not of the assignments.
  EXPECT_EQ(record::ToJson(answer),
            R"({"client_id":"c1","secret":"s","redirect_uri":"http://r",)"
            R"("meta_data":{"orv_developer_id":"d1"},"policy_id":"p1","description":""})");
  // Reads the written text back to show that the secret and the free metadata survive the round
  // trip.
  auto back = record::DecodeJson<NewClientRequest>(record::ToJson(answer));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->MetaData["orv_developer_id"], "d1");
  EXPECT_EQ(back->ClientSecret, "s");
}

}  // namespace
}  // namespace orv::gatewaylib::user
