#include <gtest/gtest.h>

#include "dashboard/users/organisation.hpp"
#include "tests/support/dashboard/api_fixture.hpp"

namespace orv::dashboard::users {
namespace {

using AdminImports = testing::ApiTest;

TEST_F(AdminImports, OrganisationsKeepTheirIds) {
  const std::string id = "5f5e100000000000000000ab";
  struct Case {
    std::string body;
    std::string stored_id;
  } cases[] = {
      {R"({"owner_name":"Plain","id":")" + id + "\"}", id},
      {R"({"owner_name":"Oid","id":{"$oid":"5f5e100000000000000000ac"}})",
       "5f5e100000000000000000ac"},
  };
  for (const auto& c : cases) {
    auto a = Admin("POST", "/organisations/import", c.body);
    ExpectOK(a, "Org imported");
    EXPECT_EQ(a.json["Meta"], c.stored_id) << c.body;
    OrganisationDocument back;
    ASSERT_TRUE(back.GetById(c.stored_id)) << c.body;
  }
  // The same id again, or a custom domain already taken, is refused.
  ExpectError(Admin("POST", "/organisations/import", cases[0].body), 403,
              "Failed to save new Org object to DB");
  ASSERT_EQ(Admin("POST", "/organisations/import", R"({"owner_name":"D","cname":"d.test"})").status,
            200);
  ExpectError(Admin("POST", "/organisations/import", R"({"owner_name":"E","cname":"d.test"})"), 403,
              "Failed to save new Org object to DB");
  EXPECT_TRUE(ClusterNotices().empty());
}

TEST_F(AdminImports, OrganisationWithoutIdGetsOneAndAnEmptyMeta) {
  auto a = Admin("POST", "/organisations/import", R"({"owner_name":"NoId","id":""})");
  ExpectOK(a, "Org imported");
  EXPECT_EQ(a.json["Meta"], "");
  EXPECT_EQ(Stored(kOrganisationsCollection).size(), 1u);
}

TEST_F(AdminImports, MalformedOrganisationBodies) {
  for (const char* body : {R"({"id":"5f5e100000000000000000a"})",  // 23 characters
                           R"({"id":{"$oid":"xyz"}})", R"({"id":5})", "not json"}) {
    ExpectError(Admin("POST", "/organisations/import", body), 403, "Request body malformed");
  }
  EXPECT_TRUE(Stored(kOrganisationsCollection).empty());
}

}  // namespace
}  // namespace orv::dashboard::users
