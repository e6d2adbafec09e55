/*
 * Runs policies against a test store. A test first saves APIs, builds a policy over their public
 * ids, and then validates, encodes, decodes, loads or filters it. Many answers depend on which
 * APIs are stored, so the id "gone", which no test saves, plays the deleted API throughout. Tests
 * that save policies go through the portal's handler and read back either the raw documents or a
 * policy loaded by its id. Ownership checks depend on the configuration, so a test sets that
 * switch before it relies on it.
 */
#include "dashboard/keys/policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/key_request_helper.hpp"
#include "dashboard/keys/policy_list.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::keys {
namespace {

using record::Json;
using StoredApi = apis::ApiDefinition;
namespace apidef = gatewaylib::apidef;

// The two ids differ only in their last digit, so a comparison that ignored the end of an id would
// mix up the organisations.
constexpr std::string_view kPolicyOrg = "5e9d9544a1dcd60001d0ed20";
constexpr std::string_view kOtherPolicyOrg = "5e9d9544a1dcd60001d0ed21";

// The helpers are static and keep nothing themselves; what they change lives in the store and the
// configuration.
class Policies : public users::testing::StoreTest {
 protected:
  // Stores an API of `org` under the public id `api_id`, after `edit`.
  static void StoreApi(std::string_view org, std::string api_id,
                       const std::function<void(apidef::APIDefinition&)>& edit = {}) {
    StoredApi api;
    // The name must be built before the next line moves `api_id` away; in the other order it would
    // come from a moved-from string.
    api.APIDefinition.Name = "API " + api_id;
    api.APIDefinition.APIID = std::move(api_id);
    api.APIDefinition.OrgID = std::string(org);
    // An API stored without an `edit` therefore counts as authenticated by token. An `edit` that
    // wants another method alone has to switch this off as well.
    api.APIDefinition.UseStandardAuth = true;
    if (edit) edit(api.APIDefinition);
    auto id = api.InsertWithID();
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the API.
    ASSERT_TRUE(id) << id.error().message;
  }
  // Each entry's APIID equals its map key, and an id given twice makes one entry. Tests that need
  // the two to differ change APIID afterwards.
  static Policy Over(std::vector<std::string> api_ids, std::string_view org = kPolicyOrg) {
    Policy p;
    p.Name = "policy";
    p.OrgID = std::string(org);
    for (auto& id : api_ids) p.AccessRights[id].APIID = id;
    return p;
  }
  // Takes the policy by non-const reference because MarshalJSON writes API names into it. Text
  // that can't be parsed is recorded as a failure and gives an empty value, so the test carries
  // on.
  static Json JsonOf(Policy& p) {
    auto j = record::ParseJson(p.MarshalJSON());
    EXPECT_TRUE(j);
    return j ? *j : Json();
  }
  // A set, so that the order of the labels plays no part in the comparison.
  static std::set<std::string> Labels(const Json& list) {
    std::set<std::string> out;
    for (const auto& l : list) out.insert(l.get<std::string>());
    return out;
  }
  static users::User UserOf(std::string_view org) {
    users::User u;
    u.Id = record::ObjectId::New();
    u.OrgID = std::string(org);
    u.Active = true;
    return u;
  }
  // The setting stays as it is until the next call, so a test can switch it back and forth between
  // checks.
  static void Ownership(bool on) {
    Configure([on](config::Config& c) { c.EnableOwnership = on; });
  }
};

// Checks both directions for each state: SetState turns the name into two flags, and State turns
// the flags back into the same name.
TEST_F(Policies, StateTablesAndFlags) {
  struct Case {
    std::string state;
    bool active, inactive;
    int rank;
  } cases[] = {{"active", true, false, 1}, {"draft", true, true, 2}, {"deny", false, false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(PolicyStateValues().at(c.state).active, c.active);
    EXPECT_EQ(PolicyStateValues().at(c.state).is_inactive, c.inactive);
    EXPECT_EQ(PolicyStateOrder().at(c.state), c.rank);
    Policy p;
    p.SetState(c.state);
    EXPECT_EQ(p.Active, c.active);
    EXPECT_EQ(p.IsInactive, c.inactive);
    EXPECT_EQ(p.State(), c.state);
  }
  Policy p;
  p.IsInactive = true;  // not active: deny, whatever is_inactive holds
  EXPECT_EQ(p.State(), "deny");
  // "archived" is in neither table, so SetState changes nothing: Active is still false and
  // IsInactive still true from the assignment above.
  p.SetState("archived");
  EXPECT_FALSE(p.Active);
  EXPECT_TRUE(p.IsInactive);
}

// Rows without APIs test the partition rule alone, and rows without partitions test the access
// rule alone. A deleted API counts as not keyless: "open" with "gone" is refused as mixed, while
// "gone" by itself passes because there is nothing to mix it with.
TEST_F(Policies, ValidateRefusesPartitionsAndMixedAccess) {
  StoreApi(kPolicyOrg, "open", [](auto& d) { d.UseKeylessAccess = true; });
  StoreApi(kPolicyOrg, "open2", [](auto& d) { d.UseKeylessAccess = true; });
  StoreApi(kPolicyOrg, "closed");
  StoreApi(kOtherPolicyOrg, "theirs");
  struct Case {
    const char* name;
    std::vector<std::string> apis;
    PolicyPartitions partitions;
    std::string error;  // empty: valid
  } cases[] = {
      {"per_api with complexity", {}, {.Complexity = true, .PerAPI = true}, ""},
      {"per_api with acl",
       {},
       {.Acl = true, .PerAPI = true},
       std::string(kPerApiPartitionConflict)},
      {"per_api with quota",
       {},
       {.Quota = true, .PerAPI = true},
       std::string(kPerApiPartitionConflict)},
      {"keyless only", {"open", "open2"}, {}, ""},
      {"keyless and authenticated", {"open", "closed"}, {}, std::string(kMixedKeylessPolicy)},
      {"keyless and deleted", {"open", "gone"}, {}, std::string(kMixedKeylessPolicy)},
      {"deleted only", {"gone"}, {}, ""},
      {"another organisation's API",
       {"closed", "theirs"},
       {},
       "a policy can only give access to APIs of its organisation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Policy p = Over(c.apis);
    // The loop stores no policy, so the cases can't fail over a name that is already used.
    p.Name = c.name;
    p.Partitions = c.partitions;
    auto st = p.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      // ASSERT, not EXPECT, because error() may only be read from a status that holds one.
      // Comparing the message also catches a policy refused for the wrong reason.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
    }
  }
}

TEST_F(Policies, NamesAreUniqueWithinTheOrganisation) {
  Policy first = Over({});
  first.Name = "Gold";
  ASSERT_TRUE(first.validate());
  // Insert gives `first` its id, which the update at the end of this test relies on. Validation
  // ran before it, while no policy had the name yet.
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(first));

  Policy same = Over({});
  same.Name = "Gold";
  auto st = same.validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, kPolicyNameUsed);

  // The same name in another organisation is free, since names are compared only within one.
  Policy elsewhere = Over({}, kOtherPolicyOrg);
  elsewhere.Name = "Gold";
  EXPECT_TRUE(elsewhere.validate());

  Policy update = first;  // carries its own id
  // The copy has the stored policy's name and also its id, so the name it finds in use is its own
  // and doesn't count as a clash.
  update.Rate = 5;
  EXPECT_TRUE(update.validate());
}

// With no API to read from, the label falls back to "other". The two lists differ here:
// "auth_types" is null while "access_rights_array" is an empty array.
TEST_F(Policies, JsonFormWithoutAccessRights) {
  Policy p = Over({});
  p.SetState("draft");
  Json j = JsonOf(p);
  EXPECT_EQ(j["auth_type"], "other");
  EXPECT_TRUE(j["auth_types"].is_null());
  EXPECT_EQ(j["access_rights_array"], Json::array());
  EXPECT_EQ(j["graphql_enabled"], false);
  EXPECT_EQ(j["state"], "draft");
  // This policy was never stored, and its unset id is written as an empty string, not left out.
  EXPECT_EQ(j["_id"], "");
  EXPECT_EQ(j["org_id"], kPolicyOrg);
  EXPECT_FALSE(p.UseCertificate());
  EXPECT_FALSE(p.OAuthEnabled());
  // The computed members come first, then the stored ones in their order.
  const std::string text = p.MarshalJSON();
  EXPECT_LT(text.find("\"graphql_enabled\""), text.find("\"_id\""));
  EXPECT_LT(text.find("\"_id\""), text.find("\"meta_data\""));
}

// Four APIs with different authentication methods show how the labels of a policy are worked out
// from the APIs it covers.
TEST_F(Policies, JsonFormNamesAndLabelsApis) {
  StoreApi(kPolicyOrg, "basic", [](auto& d) {
    d.UseStandardAuth = false;
    d.UseBasicAuth = true;
  });
  // Two methods on one API give "multiAuth" as the single label, while "auth_types" still lists
  // both.
  StoreApi(kPolicyOrg, "multi", [](auto& d) {
    d.UseStandardAuth = false;
    d.BaseIdentityProvidedBy = "basic_auth_user";
    d.UseBasicAuth = true;
    d.EnableJWT = true;
  });
  StoreApi(kPolicyOrg, "oauth", [](auto& d) {
    d.UseStandardAuth = false;
    d.UseOauth2 = true;
  });
  // The only API here with GraphQL on, so the cases that include it show that one such API is
  // enough for the whole policy.
  StoreApi(kPolicyOrg, "jwt", [](auto& d) {
    d.UseStandardAuth = false;
    d.EnableJWT = true;
    d.GraphQL.Enabled = true;
  });
  // Two methods spread over two APIs, as in the "oauth" and "jwt" case, give "oauth" and not
  // "multiAuth". In the last case the deleted API adds no label of its own.
  struct Case {
    std::vector<std::string> apis;
    std::string auth_type;
    std::set<std::string> auth_types;
    bool graphql;
  } cases[] = {
      {{"basic"}, "ba", {"ba"}, false},
      {{"multi"}, "multiAuth", {"ba", "jwt"}, false},
      {{"oauth", "jwt"}, "oauth", {"oauth", "jwt"}, true},
      {{"jwt", "gone"}, "jwt", {"jwt"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth_type);
    Policy p = Over(c.apis);
    Json j = JsonOf(p);
    EXPECT_EQ(j["auth_type"], c.auth_type);
    EXPECT_EQ(Labels(j["auth_types"]), c.auth_types);
    EXPECT_EQ(j["graphql_enabled"], c.graphql);
    // Deleted APIs keep their entry in the array: "jwt" with "gone" gives two.
    EXPECT_EQ(j["access_rights_array"].size(), c.apis.size());
  }

  Policy p = Over({"basic", "gone"});
  p.AccessRights["gone"].APIID = "stale";  // the JSON form makes the two agree
  Json j = JsonOf(p);
  EXPECT_EQ(j["access_rights"]["gone"]["api_name"], "Deleted (gone)");
  EXPECT_EQ(j["access_rights"]["gone"]["api_id"], "gone");
  EXPECT_EQ(j["access_rights"]["basic"]["api_name"], "API basic");
  // Collected into a set, so the check doesn't depend on the order of the array.
  std::set<std::string> names;
  for (const auto& a : j["access_rights_array"]) names.insert(a["api_name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"API basic", "Deleted (gone)"}));
  // The policy itself now carries the names.
  EXPECT_EQ(p.AccessRights["gone"].APIName, "Deleted (gone)");
}

// The stored document spells the members "apiname" and "apiid", where the JSON form has "api_name"
// and "api_id".
TEST_F(Policies, StoredFormUsesTheStoredAccessRightNames) {
  StoreApi(kPolicyOrg, "a1");
  Policy p = Over({"a1"});
  // Called only for its side effect: it writes "API a1" into the access right, and Insert then
  // stores that name.
  p.MarshalJSON();
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(p));
  auto docs = Stored(kPoliciesCollection);
  ASSERT_EQ(docs.size(), 1u);
  const Json stored = platform::docstore::ValueToJson(platform::docstore::Value(docs[0]));
  EXPECT_EQ(stored["access_rights"]["a1"]["apiname"], "API a1");
  EXPECT_EQ(stored["access_rights"]["a1"]["apiid"], "a1");
  EXPECT_FALSE(stored["access_rights"]["a1"].contains("api_id"));
  EXPECT_FALSE(stored.contains("id"));  // no explicit id: left out

  Policy back;
  ASSERT_TRUE(back.GetByID(p.MID.Hex()));
  // The name comes back from the document itself, with no further MarshalJSON to look it up.
  EXPECT_EQ(back.AccessRights.at("a1").APIName, "API a1");
}

// Two members that are treated differently: the signature flag is not stored even when it is set,
// and the GraphQL rights are stored only when they hold an entry.
TEST_F(Policies, StoredFormKeepsOnlyTheGatewayMembersThatAreStored) {
  Policy plain = Over({});
  plain.Name = "plain";
  plain.EnableHTTPSignatureValidation = true;
  Policy graph = Over({});
  graph.Name = "graph";
  // The key alone is enough to make the map count as filled; its empty value is stored as {}.
  graph.GraphQL["Query"] = {};
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(plain));
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(graph));
  // Keyed by name, so the test doesn't rely on the order in which the store returns the documents.
  std::map<std::string, Json> by_name;
  for (const auto& doc : Stored(kPoliciesCollection)) {
    Json stored = platform::docstore::ValueToJson(platform::docstore::Value(doc));
    by_name[stored["name"].get<std::string>()] = stored;
  }
  // Has to come before the lookups below. operator[] would create an empty value for a missing
  // "plain", and the checks that members are absent would then pass without testing anything.
  ASSERT_EQ(by_name.size(), 2u);
  EXPECT_FALSE(by_name["plain"].contains("enable_http_signature_validation"));
  EXPECT_FALSE(by_name["plain"].contains("graphql_access_rights"));  // as stored before
  EXPECT_EQ(by_name["graph"]["graphql_access_rights"], record::ParseJsonOrThrow(R"({"Query":{}})"));

  Policy back;
  ASSERT_TRUE(back.GetByID(graph.MID.Hex()));
  EXPECT_TRUE(back.GraphQL.contains("Query"));
}

// For both questions one matching API among several is enough, and a deleted API counts as a no.
TEST_F(Policies, CertificatesAndOAuth) {
  StoreApi(kPolicyOrg, "cert", [](auto& d) { d.AuthConfigs["authToken"].UseCertificate = true; });
  StoreApi(kPolicyOrg, "oauth", [](auto& d) { d.UseOauth2 = true; });
  StoreApi(kPolicyOrg, "plain");
  EXPECT_TRUE(Over({"plain", "cert"}).UseCertificate());
  EXPECT_FALSE(Over({"plain", "oauth", "gone"}).UseCertificate());
  EXPECT_TRUE(Over({"plain", "oauth"}).OAuthEnabled());
  EXPECT_FALSE(Over({"plain", "cert", "gone"}).OAuthEnabled());
  // OAuth is read from each entry's own api id, certificates from the map key.
  Policy p = Over({"plain"});
  // The key still names "plain", which has no OAuth, so the answer is true only if the entry's
  // APIID is what gets looked up.
  p.AccessRights["plain"].APIID = "oauth";
  EXPECT_TRUE(p.OAuthEnabled());
}

// The state and the array win over the members they summarise, but only when they say something
// usable: a known state name, and at least one entry.
TEST_F(Policies, ReadsTheArrayAndTheStateOfABody) {
  Policy p;
  // "draft" sets both flags although the body gives both as false. The array drops "x" from the
  // map, and its three entries become two because "a" appears twice and the later one is kept.
  ASSERT_TRUE(p.UnmarshalJSON(R"({
    "name": "Silver", "active": false, "is_inactive": false, "state": "draft",
    "auth_type": "jwt", "graphql_enabled": true,
    "access_rights": {"x": {"api_id": "x"}},
    "access_rights_array": [{"api_id": "a", "versions": ["v1"]}, {"api_id": "b"},
                            {"api_id": "a", "versions": ["v2"]}]})"));
  EXPECT_EQ(p.Name, "Silver");
  EXPECT_TRUE(p.Active);
  EXPECT_TRUE(p.IsInactive);
  ASSERT_EQ(p.AccessRights.size(), 2u);
  EXPECT_EQ(p.AccessRights.at("a").Versions, (std::vector<std::string>{"v2"}));

  Policy kept;
  // "retired" is no known state, so the flags of the body stand, and the empty array leaves "x" in
  // the map.
  ASSERT_TRUE(kept.UnmarshalJSON(
      R"({"active": true, "is_inactive": true, "state": "retired", "access_rights_array": [],
          "access_rights": {"x": {"api_id": "x"}}})"));
  EXPECT_TRUE(kept.Active);
  EXPECT_TRUE(kept.IsInactive);
  EXPECT_EQ(kept.AccessRights.count("x"), 1u);

  Policy wrong;
  EXPECT_FALSE(wrong.UnmarshalJSON(R"({"rate": "fast"})"));
}

// A malformed id, an unknown id and an id of another organisation all give the same message, which
// repeats the id as the caller gave it. The caller can't tell from it that a policy exists
// elsewhere.
TEST_F(Policies, GetByIDScopesAndNamesTheId) {
  Policy p = Over({});
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(p));
  const std::string id = p.MID.Hex();
  const std::string missing = record::ObjectId::New().Hex();
  for (const auto& [given, org] : std::vector<std::pair<std::string, std::string_view>>{
           {"nothex", kPolicyOrg}, {missing, kPolicyOrg}, {id, kOtherPolicyOrg}}) {
    Policy q;
    auto st = q.GetByID(given, org);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "can't find policy with given ID: " + given);
  }
  Policy q;
  EXPECT_TRUE(q.GetByID(id, kPolicyOrg));
  EXPECT_EQ(q.MID, p.MID);

  // Without its first digit the id has 23 characters and is no longer a valid object id; the
  // helper answers with nothing, as it does for a well-formed id that isn't stored.
  EXPECT_FALSE(KeyRequestHelper{}.GetPolicyIfExists(id.substr(1)));
  auto found = KeyRequestHelper{}.GetPolicyIfExists(id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Name, "policy");
  EXPECT_FALSE(KeyRequestHelper{}.GetPolicyIfExists(missing));
}

// Ownership is judged by the organisations of the APIs, since Over gives each of these policies
// the user's own organisation.
TEST_F(Policies, OwnershipFollowsTheApis) {
  StoreApi(kPolicyOrg, "mine");
  StoreApi(kOtherPolicyOrg, "theirs");
  const users::User user = UserOf(kPolicyOrg);
  Ownership(false);
  // With the setting off, even a policy that covers only another organisation's API counts as
  // owned.
  EXPECT_TRUE(Over({"theirs"}).IsOwnedBy(user));
  Ownership(true);
  // With it on, a policy without APIs is still owned, and one API of the user's organisation is
  // enough even beside a foreign one.
  EXPECT_TRUE(Over({}).IsOwnedBy(user));
  EXPECT_TRUE(Over({"theirs", "mine"}).IsOwnedBy(user));
  // A deleted API belongs to nobody, so a policy that covers nothing else is refused just like one
  // over a foreign API.
  for (const auto& apis : {std::vector<std::string>{"theirs"}, std::vector<std::string>{"gone"}}) {
    auto st = Over(apis).IsOwnedBy(user);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, kNoPolicyApiAccess);
  }
}

TEST_F(Policies, Filters) {
  StoreApi(kPolicyOrg, "basic", [](auto& d) {
    d.UseStandardAuth = false;
    d.UseBasicAuth = true;
  });
  StoreApi(kPolicyOrg, "token");
  StoreApi(kOtherPolicyOrg, "theirs", [](auto& d) {
    d.UseStandardAuth = false;
    d.EnableJWT = true;
  });
  std::vector<Policy> list = {Over({"basic"}), Over({"token"}), Over({"theirs"}, kOtherPolicyOrg)};
  list[0].Name = "a";
  list[1].Name = "b";
  list[2].Name = "c";
  auto names = [](const std::vector<Policy>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.Name);
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(FilterPoliciesWith(list, {})), (Names{"a", "b", "c"}));
  // "basic" is the id of an API here, not a label. The label for basic authentication is "ba", so
  // nothing matches.
  EXPECT_EQ(names(FilterPoliciesWith(list, {PoliciesByAuthType({"basic"})})), Names{});
  EXPECT_EQ(names(FilterPoliciesWith(list, {PoliciesByAuthType({"ba", "authToken"})})),
            (Names{"a", "b"}));
  EXPECT_EQ(names(FilterPoliciesWith(list, {PoliciesByApiId({"theirs", "token"})})),
            (Names{"b", "c"}));
  // Values within one filter are alternatives, while separate filters must all hold: the ids
  // select "b" and "c", and the label then leaves "b".
  EXPECT_EQ(names(FilterPoliciesWith(
                list, {PoliciesByApiId({"theirs", "token"}), PoliciesByAuthType({"authToken"})})),
            (Names{"b"}));

  Ownership(true);
  const users::User user = UserOf(kPolicyOrg);
  EXPECT_EQ(names(FilterPoliciesWith(list, {PoliciesByUser(user)})), (Names{"a", "b"}));
  PolicyList listing{list};
  EXPECT_EQ(names(listing.Filter(user)), (Names{"a", "b"}));
  Ownership(false);
  // The same listing is filtered again and gives all three, so the earlier call did not shorten
  // the list it holds.
  EXPECT_EQ(names(listing.Filter(user)), (Names{"a", "b", "c"}));
}

// Both policies are stored, and the search parameter alone keeps the other organisation's one out
// of the list.
TEST_F(Policies, ListingReadsThroughThePortalStore) {
  Policy a = Over({});
  a.Name = "a";
  Policy b = Over({}, kOtherPolicyOrg);
  b.Name = "b";
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(a));
  ASSERT_TRUE(portal::PortalDBHandler{}.Insert(b));
  PolicyList list;
  ASSERT_TRUE(
      portal::PortalDBHandler{}.GetListBySearchParam({{"org_id", std::string(kPolicyOrg)}}, list));
  ASSERT_EQ(list.List.size(), 1u);
  EXPECT_EQ(list.List[0].Name, "a");
}

}  // namespace
}  // namespace orv::dashboard::keys
