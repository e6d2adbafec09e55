/*
 * Checks how ApplyPolicies merges policies into a session, using small stores built with P and
 * Right and sessions built with Applying. The cases cover which limit wins, how access rights
 * combine, the scopes of per_api limits, the refusals, and tags, metadata and times. The order of
 * ids given to Applying matters, since policies are applied in that order and some results depend
 * on which comes later.
 */
#include "gatewaylib/session/apply_policies.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::session {
namespace {

using user::AccessDefinition;
using user::Policy;
using user::SessionState;

// The organisation is "org" and Per is 60 for each policy made here; a test that needs something
// else changes the result. Rate and quota default to 0, and without rights the policy names no
// API.
Policy P(const std::string& id, std::map<std::string, AccessDefinition> rights = {},
         double rate = 0, std::int64_t quota = 0) {
  Policy p;
  p.ID = id;
  p.OrgID = "org";
  p.Rate = rate;
  p.Per = 60;
  p.QuotaMax = quota;
  for (auto& [api, right] : rights) p.AccessRights[api] = right;
  return p;
}

AccessDefinition Right(std::vector<user::AccessSpec> urls = {},
                       std::vector<user::GraphQLType> types = {}) {
  AccessDefinition d;
  for (auto& u : urls) d.AllowedURLs.push_back(u);
  for (auto& t : types) d.RestrictedTypes.push_back(t);
  return d;
}

SessionState Applying(std::vector<std::string> ids) {
  SessionState s;
  s.SetPolicies(std::move(ids));
  return s;
}

TEST(ApplyPolicies, RatesQuotasAndUnlimited) {
  struct Case {
    const char* name;
    double rate1, rate2;
    double want;
  } cases[] = {{"larger wins", 100, 200, 200}, {"-1 wins", 100, -1, -1}, {"-1 first", -1, 500, -1}};
  // Both policies name api1, so the second is compared with what the first left. In "-1 first" the
  // limit is -1 when 500 arrives, and 500 does not replace it. As api1 is the only API, the
  // session ends with the same rate.
  for (const auto& c : cases) {
    PolicyMap store{{"a", P("a", {{"api1", Right()}}, c.rate1)},
                    {"b", P("b", {{"api1", Right()}}, c.rate2)}};
    SessionState s = Applying({"a", "b"});
    ASSERT_TRUE(ApplyPolicies(s, store, nullptr)) << c.name;
    EXPECT_EQ(s.Rate, c.want) << c.name;
    EXPECT_EQ(s.AccessRights.at("api1").Limit->Rate, c.want) << c.name;
  }
  // A quota partition sets the session's quota even when the session's is larger.
  Policy quota_only = P("q", {}, 0, 10);
  // This policy names no API, so its quota is assigned to the session directly and 1000 becomes
  // 10.
  quota_only.Partitions.Quota = true;
  SessionState s = Applying({"q"});
  s.QuotaMax = 1000;
  ASSERT_TRUE(ApplyPolicies(s, {{"q", quota_only}}, nullptr));
  EXPECT_EQ(s.QuotaMax, 10);
}

TEST(ApplyPolicies, AclMergesUrlsVersionsAndGraphQLTypes) {
  PolicyMap store{{"a", P("a", {{"api1", Right({{"/a", {"GET"}}}, {{"User", {"id", "name"}}})}})},
                  {"b", P("b", {{"api1", Right({{"/a", {"POST"}}, {"/b", {"GET"}}},
                                               {{"User", {"name", "email"}}})}})}};
  // Right takes no versions, so they are set in the store afterwards. "v1" is on both sides and
  // must come out once.
  store["a"].AccessRights["api1"].Versions = {"v1"};
  store["b"].AccessRights["api1"].Versions = {"v1", "v2"};
  SessionState s = Applying({"a", "b"});
  ASSERT_TRUE(ApplyPolicies(s, store, nullptr));
  const auto& right = s.AccessRights.at("api1");
  EXPECT_EQ(std::vector<std::string>(right.Versions.begin(), right.Versions.end()),
            (std::vector<std::string>{"v1", "v2"}));
  // "/a" is in both policies and stays one entry with the methods of both; "/b" is new and is
  // added after it.
  ASSERT_EQ(right.AllowedURLs.size(), 2u);
  EXPECT_EQ(right.AllowedURLs[0].URL, "/a");
  EXPECT_EQ(std::vector<std::string>(right.AllowedURLs[0].Methods.begin(),
                                     right.AllowedURLs[0].Methods.end()),
            (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(right.AllowedURLs[1].URL, "/b");
  // Policy a restricts id and name, policy b name and email; only name is restricted by both.
  EXPECT_EQ(std::vector<std::string>(right.RestrictedTypes[0].Fields.begin(),
                                     right.RestrictedTypes[0].Fields.end()),
            std::vector<std::string>{"name"});
}

TEST(ApplyPolicies, PerApiLimitsAndScopes) {
  AccessDefinition own = Right();
  // api2 brings its own limit, so the policy's rate of 50 does not reach it although it is larger.
  // api1 brings none and takes the policy's.
  own.Limit = user::APILimit{.Rate = 5, .Per = 1};
  Policy per_api = P("pp", {{"api1", Right()}, {"api2", own}}, 50, 100);
  per_api.Partitions.PerAPI = true;
  SessionState s = Applying({"pp"});
  ASSERT_TRUE(ApplyPolicies(s, {{"pp", per_api}}, nullptr));
  EXPECT_EQ(s.AccessRights.at("api1").Limit->Rate, 50);
  // Limits taken from the policy are scoped by the policy's id, an API's own limit by the API's
  // id.
  EXPECT_EQ(s.AccessRights.at("api1").AllowanceScope, "pp");
  EXPECT_EQ(s.AccessRights.at("api2").Limit->Rate, 5);
  EXPECT_EQ(s.AccessRights.at("api2").AllowanceScope, "api2");
}

TEST(ApplyPolicies, OneApiGivesTheSessionItsLimits) {
  SessionState s = Applying({"a"});
  ASSERT_TRUE(ApplyPolicies(s, {{"a", P("a", {{"api1", Right()}}, 30, 700)}}, nullptr));
  // One API is decided for rate, quota and query depth, so its limits become the session's. The 60
  // comes from P.
  EXPECT_EQ(s.Rate, 30);
  EXPECT_EQ(s.Per, 60);
  EXPECT_EQ(s.QuotaMax, 700);
}

TEST(ApplyPolicies, TheFourRefusals) {
  Policy both = P("both");
  both.Partitions.PerAPI = true;
  both.Partitions.Quota = true;
  Policy partitioned = P("part", {{"api1", Right()}});
  partitioned.Partitions.Acl = true;
  Policy per_api = P("per", {{"api1", Right()}});
  per_api.Partitions.PerAPI = true;
  Policy other_org = P("other");
  other_org.OrgID = "someone-else";
  // The order of ids in the cases counts: "part" decides the ACL of api1 first, and "per" is then
  // refused for naming the same API. Giving "per" twice fails in the same way, its first pass
  // having decided api1.
  PolicyMap store{{"both", both}, {"part", partitioned}, {"per", per_api}, {"other", other_org}};
  apidef::APIDefinition api;
  api.OrgID = "org";
  struct Case {
    std::vector<std::string> ids;
    const apidef::APIDefinition* api;
    std::string error;
  } cases[] = {
      {{"missing"}, nullptr, R"(policy not found: "missing")"},
      {{"other"}, &api, "attempting to apply policy from different organisation to key, skipping"},
      {{"both"}, nullptr, "cannot apply policy both which has per_api and any of partitions set"},
      {{"part", "per"},
       nullptr,
       "cannot apply multiple policies when some have per_api set and some are partitioned"},
      {{"per", "per"},
       nullptr,
       "cannot apply multiple policies when some have per_api set and some are partitioned"},
  };
  for (const auto& c : cases) {
    SessionState s = Applying(c.ids);
    // A tag and a right of the session's own, to show that a refusal leaves both in place even
    // when an earlier policy was already merged, as in the last two cases.
    s.Tags = {"mine"};
    s.AccessRights["kept"] = Right();
    auto applied = ApplyPolicies(s, store, c.api);
    ASSERT_FALSE(applied) << c.error;
    EXPECT_EQ(applied.error().message, c.error);
    EXPECT_TRUE(s.AccessRights.contains("kept")) << c.error;
    EXPECT_EQ(s.Tags.size(), 1u);
  }
  // Without an API (the key API) another organisation's policy is accepted.
  SessionState s = Applying({"other"});
  EXPECT_TRUE(ApplyPolicies(s, store, nullptr));
}

TEST(ApplyPolicies, TagsMetadataAndLastUpdatedAsTime) {
  Policy a = P("a");
  a.Tags = {"t1"};
  // Both policies set the same key; b is applied later, so its value stays.
  a.MetaData["k"] = "from a";
  a.LastUpdated = "100";
  Policy b = P("b");
  b.Tags = {"t2", "t1"};
  b.MetaData["k"] = "from b";
  b.LastUpdated = "99";
  SessionState s = Applying({"a", "b"});
  s.Tags = {"own"};
  s.AccessRights["untouched"] = Right();
  // The session's 50 gives way to 100 from a, and the 99 from b is then too early to replace it.
  s.LastUpdated = "50";
  ASSERT_TRUE(ApplyPolicies(s, {{"a", a}, {"b", b}}, nullptr));
  // Compared as sets, so the order of the tags is left open.
  EXPECT_EQ(std::set<std::string>(s.Tags.begin(), s.Tags.end()),
            (std::set<std::string>{"own", "t1", "t2"}));
  EXPECT_EQ(s.MetaData["k"], "from b");
  EXPECT_EQ(s.LastUpdated, "100");                    // as text "99" would sort after "100"
  EXPECT_TRUE(s.AccessRights.contains("untouched"));  // no ACL from policies without rights
}

}  // namespace
}  // namespace orv::gatewaylib::session
