#include <gtest/gtest.h>

#include "dashboard/apis/api_definition.hpp"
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

TEST_F(AdminImports, ApisKeepTheirIdsAndReportEachEntry) {
  const std::string first = "5f5e100000000000000000b1";
  const std::string body =
      R"({"apis":[{"api_definition":{"id":")" + first +
      R"(","api_id":"a1","org_id":"o1","name":"One","proxy":{"listen_path":"/one/"}}},)"
      R"({"api_definition":{"id":{"$oid":")" +
      first +
      R"("},"api_id":"a2","org_id":"o1","name":"Clash"}},)"
      R"({"api_definition":{"id":{"$oid":"5f5e100000000000000000b3"},"api_id":"a3","org_id":"o1",)"
      R"("name":"Three"}}],"pages":7})";
  auto a = Admin("POST", "/apis/import", body);
  ExpectOK(a, "APIs imported");
  EXPECT_EQ(a.json["Meta"], (record::Json{{"a1", true}, {"a2", false}, {"a3", true}}));
  auto stored = Stored(std::string(apis::kApisCollection));
  ASSERT_EQ(stored.size(), 2u);

  // An api_id that another stored API already has is refused too.
  auto again =
      Admin("POST", "/apis/import",
            R"({"apis":[{"api_definition":{"id":"5f5e100000000000000000b4","api_id":"a1"}}]})");
  EXPECT_EQ(again.json["Meta"], (record::Json{{"a1", false}}));

  auto empty = Admin("POST", "/apis/import", R"({"apis":[]})");
  ExpectOK(empty, "APIs imported");
  EXPECT_EQ(empty.json["Meta"], record::Json::object());
  ExpectError(Admin("POST", "/apis/import",
                    R"({"apis":[{"api_definition":{"id":"5f5e100000000000000000b"}}]})"),
              403, "Request body malformed");
}

}  // namespace
}  // namespace orv::dashboard::users
