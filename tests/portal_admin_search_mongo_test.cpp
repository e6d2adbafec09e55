// The policy search and the developer search of the portal admin API on a MongoDB server (the
// stand-in over the wire) instead of the embedded store: the same literal matching.
#include <gtest/gtest.h>

#include <memory>

#include "dashboard/keys/policy.hpp"
#include "tests/support/mongo_standin.hpp"
#include "tests/support/portal_admin_server.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::PortalAdminServer;

struct StandInStore {
  StandInStore() : standin(test::MongoStandIn::Start({}, &why)) {}
  // Must stay declared before standin: members are initialised in declaration order, and Start
  // receives a pointer to this string.
  std::string why;
  std::unique_ptr<test::MongoStandIn> standin;
};

class PortalAdminSearchOnMongo : private StandInStore, public PortalAdminServer {
 protected:
  PortalAdminSearchOnMongo()
      : PortalAdminServer([this](config::Config& c) {
          if (standin) c.MongoURL = standin->Url("portaladmin");
        }) {}
  void SetUp() override {
    ASSERT_TRUE(standin) << "stand-in MongoDB did not start: " << why;
    PortalAdminServer::SetUp();
  }
  template <class Pick>
  std::vector<std::string> Found(const std::string& path, const std::string& list, Pick pick) {
    auto r = Api("GET", path);
    EXPECT_EQ(r.status, 200) << path << r.body;
    std::vector<std::string> out;
    if (r.json.contains(list) && r.json[list].is_array()) {
      for (const auto& item : r.json[list]) out.push_back(pick(item));
    }
    // Sorted here, so these tests check which items are found, not the order the server gave them.
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(PortalAdminSearchOnMongo, SearchTextIsLiteralText) {
  StorePolicy(org_, "Gold (a.b)", {"a1"});
  StorePolicy(org_, "Silver", {"a2"}, [](dashboard::keys::Policy& p) { p.IsInactive = true; });
  StoreDeveloper({.Email = "ann.smith@acme.test"});
  StoreDeveloper({.Email = "annxsmith@acme.test"});
  auto name = [](const record::Json& p) { return p.value("name", ""); };
  auto email = [](const record::Json& d) { return d.value("email", ""); };

  using Names = std::vector<std::string>;
  // As a pattern, the unclosed bracket would be an error; as text it matches, ignoring case.
  EXPECT_EQ(Found("/portal/policies/search?q=OLD%20(A.B", "Data", name), Names{"Gold (a.b)"});
  EXPECT_EQ(Found("/portal/policies/search?q=.*", "Data", name), Names{});
  EXPECT_EQ(Found("/portal/policies/search?state=draft", "Data", name), Names{"Silver"});
  EXPECT_EQ(Found("/portal/policies/search?sort=name", "Data", name),
            (Names{"Gold (a.b)", "Silver"}));
  // A dot acting as a wildcard would also find annxsmith.
  EXPECT_EQ(Found("/portal/developers/search?q=N.S", "developers", email),
            Names{"ann.smith@acme.test"});
  // %7C is a vertical bar. In a pattern it would add an empty alternative that matches everything,
  // so finding nothing shows it is taken as text.
  EXPECT_EQ(Found("/portal/developers/search?q=n.s%7C", "developers", email), Names{});
  EXPECT_EQ(Found("/portal/developers/search?q=", "developers", email),
            (Names{"ann.smith@acme.test", "annxsmith@acme.test"}));
}

}  // namespace
}  // namespace orv
