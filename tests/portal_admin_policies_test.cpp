// The organisation's policies through the running dashboard's portal admin API, and the
// "PolicyChanged" notice every write sends to the gateway nodes.
#include <gtest/gtest.h>

#include "dashboard/keys/policy.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/portal_admin_server.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using record::Json;
using test_support::PortalAdminServer;

// Checks policy writes and policy search over HTTP. The write test follows one policy from
// creation to deletion and reads the PolicyChanged notices as a running total, so adding or
// removing a write shifts the later counts. The search test stores policies directly, with a
// callback that sets their state flags, and sends a table of queries through SearchNames, which
// keeps the order of the answer so that sorting is checked along with filtering.
class PortalAdminPolicies : public PortalAdminServer {
 protected:
  std::vector<std::string> SearchNames(const std::string& query) {
    auto r = Api("GET", "/portal/policies/search" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> names;
    for (const auto& p : r.json["Data"]) names.push_back(p.value("name", ""));
    return names;
  }
};

TEST_F(PortalAdminPolicies, WritesAnswerAndAnnounceTheChange) {
  const std::string body =
      R"({"name":"Gold","state":"active","access_rights":{"a1":{"api_id":"a1","api_name":"API a1","versions":["Default"]}}})";
  auto made = Api("POST", "/portal/policies/", body);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = made.Message();
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(ClusterNotices("PolicyChanged", 1), std::vector<std::string>{"PolicyChanged|" + org_});

  ExpectError(Api("POST", "/portal/policies/", body), 400,
              "This policy name has already been used. Enter a unique policy name");
  auto read = Api("GET", "/portal/policies/" + id);
  EXPECT_EQ(read.json.value("name", ""), "Gold");
  EXPECT_EQ(read.json.value("state", ""), "active");

  // Another organisation's policy named in path and body: refused, still announced.
  const std::string theirs = StorePolicy(other_org_, "Theirs", {"b1"});
  // The body repeats the id from the path, so the two agree and the refusal can only be about
  // ownership.
  ExpectError(
      Api("PUT", "/portal/policies/" + theirs, R"({"_id":")" + theirs + R"(","name":"Mine now"})"),
      403, "Object not owned by this organisation, write is forbidden");
  // Three so far: the creation, the refused duplicate name and this refused update.
  EXPECT_EQ(ClusterNotices("PolicyChanged", 3).back(), "PolicyChanged|" + org_);
  dashboard::keys::Policy stored;
  // Read under the other organisation, to show that the refused update left the policy as it was.
  ASSERT_TRUE(stored.GetByID(theirs, other_org_));
  EXPECT_EQ(stored.Name, "Theirs");

  auto changed = Api("PUT", "/portal/policies/" + id, R"({"name":"Platinum","state":"draft"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  auto after = Api("GET", "/portal/policies/" + id).json;
  EXPECT_EQ(after.value("name", ""), "Platinum");
  EXPECT_EQ(after.value("state", ""), "draft");
  EXPECT_EQ(Api("DELETE", "/portal/policies/" + id).Message(), "Data deleted");
  // The successful update and the deletion bring the three earlier notices to five.
  EXPECT_EQ(ClusterNotices("PolicyChanged", 5).size(), 5u);
}

TEST_F(PortalAdminPolicies, SearchFiltersAndSorts) {
  // Runs before any policy is stored: an empty result is an empty array and still counts as one
  // page.
  EXPECT_EQ(Api("GET", "/portal/policies/search").json,
            record::ParseJsonOrThrow(R"({"Data":[],"Pages":1})"));
  // The two flags together make the state: Silver, with both set, is the one found as draft.
  auto state = [](bool active, bool inactive) {
    return [=](dashboard::keys::Policy& p) {
      p.Active = active;
      p.IsInactive = inactive;
    };
  };
  const std::string bronze = StorePolicy(org_, "Bronze", {"a1"}, state(true, false));
  StorePolicy(org_, "Silver", {"a2"}, state(true, true));
  StorePolicy(org_, "Gold", {"a1", "a2"}, state(false, false));
  // Contains "gold" as well, so the first query would return it if the search were not confined to
  // the caller's organisation.
  StorePolicy(other_org_, "Other gold", {"b1"});

  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // Names stand in the expected order, so a query that matches several policies also gives a sort.
  // The plus sign is written %2B because a bare one in a query usually decodes to a space. An
  // unknown state filters nothing, a list of API ids matches a policy holding at least one of
  // them, and the malformed or empty entries in policy_ids are passed over.
  const Case cases[] = {
      {"?q=OLD", {"Gold"}},
      {"?q=" + bronze, {"Bronze"}},
      {"?q=.*", {}},  // pattern characters are text
      {"?state=draft&active=false", {"Silver"}},
      {"?active=false&sort=name", {"Bronze", "Silver"}},
      {"?state=nothing&sort=%2Bname", {"Bronze", "Gold", "Silver"}},
      {"?sort=state", {"Bronze", "Silver", "Gold"}},
      {"?sort=-state", {"Gold", "Silver", "Bronze"}},
      {"?sort=-name", {"Silver", "Gold", "Bronze"}},
      {"?api_id=a2,zz&sort=name", {"Gold", "Silver"}},
      {"?api_id=a2&auth_type=ba,authToken&sort=name", {"Gold", "Silver"}},
      {"?api_id=a1&auth_type=ba", {}},
      {"?policy_ids=" + bronze + ",123,&sort=name", {"Bronze"}},
      // An empty list filters nothing, and leaves an id in "q" its own condition.
      {"?policy_ids=&sort=name", {"Bronze", "Gold", "Silver"}},
      {"?q=" + bronze + "&policy_ids=", {"Bronze"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchNames(c.query), c.names) << c.query;
  // 257 characters is one more than the limit.
  ExpectError(Api("GET", "/portal/policies/search?q=" + std::string(257, 'a')), 400,
              "Search text is too long (at most 256 characters)");

  auto listed = Api("GET", "/portal/policies?active=1");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json["Data"].size(), 2u);
  EXPECT_EQ(listed.json.value("Pages", 0), 1);
}

}  // namespace
}  // namespace orv
