/*
 * Drives the admin organisation routes through creation, listing, reading, update and removal, and
 * checks answers, stored documents and cluster notices. New ids come from the store, so tests take
 * them from the answer of the create call and build later paths from them. An update replaces the
 * document except for the fields that the server keeps. Notices depend on a configuration switch
 * that is off at the start, so the test that wants them turns it on first.
 */
#include <gtest/gtest.h>

#include "dashboard/users/organisation.hpp"
#include "tests/support/dashboard/api_fixture.hpp"

namespace orv::dashboard::users {
namespace {

using AdminOrganisations = testing::ApiTest;

// Returns the new id from Meta. It uses EXPECT because ASSERT cannot be used in a function that
// returns a value, so after a failed create the caller carries on with whatever Meta held.
std::string Created(const testing::Answer& a) {
  EXPECT_EQ(a.json.value("Message", ""), "Org created") << a.body;
  return a.json.value("Meta", "");
}

TEST_F(AdminOrganisations, CreateListReadAndAnnounce) {
  auto a =
      Admin("POST", "/organisations/", R"({"owner_name":"Acme","id":"5f5e100000000000000000aa"})");
  ExpectOK(a, "Org created");
  const std::string id = Created(a);
  EXPECT_TRUE(record::ObjectId::IsHex(id)) << id;
  EXPECT_NE(id, "5f5e100000000000000000aa");  // the store gives the id
  EXPECT_TRUE(ClusterNotices().empty());      // notify_on_change is off

  auto list = Admin("GET", "/organisations/");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.content_type, "application/json");
  ASSERT_EQ(list.json["organisations"].size(), 1u);
  EXPECT_EQ(list.json["organisations"][0]["id"], id);
  // A single organisation fills one page, and the count of pages travels in the same document as
  // the list.
  EXPECT_EQ(list.json["pages"], 1);

  auto detail = Admin("GET", "/organisations/" + id);
  EXPECT_EQ(detail.status, 200);
  EXPECT_EQ(detail.json["owner_name"], "Acme");
  EXPECT_FALSE(detail.json.contains("Status"));  // the bare document

  // Switched on after Acme was created, so the list of notices below starts with Beta.
  Configure([](config::Config& c) { c.NotifyOnChange = true; });
  auto b = Admin("POST", "/organisations/", R"({"owner_name":"Beta"})");
  const std::string second = Created(b);
  ASSERT_TRUE(Admin("PUT", "/organisations/" + second, R"({"owner_name":"Beta 2"})").status == 200);
  ExpectOK(Admin("DELETE", "/organisations/" + second), "Org deleted");
  // The comparison covers the order as well as the content: one notice for each successful change,
  // made of the command, a bar and the organisation's id.
  EXPECT_EQ(ClusterNotices(),
            (std::vector<std::string>{"OrgAdded|" + second, "OrgChanged|" + second,
                                      "OrgRemoved|" + second}));
}

TEST_F(AdminOrganisations, RefusalsAndTheirAnswers) {
  ASSERT_EQ(Admin("POST", "/organisations/", R"({"owner_name":"A","cname":"p.a.test"})").status,
            200);
  ExpectError(Admin("POST", "/organisations/", R"({"owner_name":"B","cname":"p.a.test"})"), 403,
              "Failed to save new Org object to DB");
  // The refused second organisation must not have been written, so the first one is still alone in
  // the store.
  EXPECT_EQ(Stored(kOrganisationsCollection).size(), 1u);
  ExpectError(Admin("POST", "/organisations/", "not json"), 403, "Request body malformed");
  ExpectError(Admin("POST", "/organisations/", R"({"owner_name":7})"), 403,
              "Request body malformed");
  // "abc" is no valid id at all, while the DELETE below uses a well-formed id that nobody has.
  // Both must answer 404 and not a server error.
  ExpectError(Admin("GET", "/organisations/abc"), 404, "Could not retrieve org detail");
  ExpectError(Admin("PUT", "/organisations/abc", "{}"), 404, "Could not retrieve org");
  ExpectError(Admin("DELETE", "/organisations/" + record::ObjectId::New().Hex()), 404,
              "Could not retrieve org detail");

  // Without the admin secret nothing is reached.
  auto anonymous = Call("GET", "/admin/organisations/", "", {});
  EXPECT_EQ(anonymous.status, 401) << anonymous.body;
  auto wrong = Call("GET", "/admin/organisations/", "", {{"admin-auth", "nope"}});
  EXPECT_EQ(wrong.status, 401) << wrong.body;
}

// Stores an organisation with every kind of field that matters here: plain ones that the body may
// empty, and the API register and developer count that it may not touch.
TEST_F(AdminOrganisations, UpdateReplacesButKeepsServerOwnedFields) {
  OrganisationDocument org;
  org.OwnerName = "Acme";
  org.OwnerSlug = "acme";
  org.Apis = {{"Orders", "o1"}};
  org.DeveloperCount = 3;
  org.Events["key_event"] = {"http://hook", "", false};
  auto id = org.Add();
  ASSERT_TRUE(id);
  // The second organisation is the target that the forged id points to. It is read back later to
  // show that the update went to the organisation in the path.
  OrganisationDocument other;
  other.OwnerName = "Other";
  ASSERT_TRUE(other.Add());

  // The body names another organisation's id and forges the server's fields.
  ExpectOK(Admin("PUT", "/organisations/" + *id,
                 R"({"owner_name":"Acme 2","id":")" + other.Id.Hex() +
                     R"(","developer_count":99,"apis":[]})"),
           "Org updated");
  OrganisationDocument back;
  ASSERT_TRUE(back.GetById(*id));
  EXPECT_EQ(back.OwnerName, "Acme 2");
  EXPECT_TRUE(back.OwnerSlug.empty());  // left out of the body: stored empty
  EXPECT_TRUE(back.Events.empty());
  ASSERT_EQ(back.Apis.size(), 1u);
  EXPECT_EQ(back.Apis[0].APIID, "o1");
  EXPECT_EQ(back.DeveloperCount, 3);
  OrganisationDocument untouched;
  ASSERT_TRUE(untouched.GetById(other.Id.Hex()));
  EXPECT_EQ(untouched.OwnerName, "Other");

  // A cname taken by another organisation is refused on update as well as on creation.
  ASSERT_TRUE(Admin("POST", "/organisations/", R"({"owner_name":"C","cname":"c.test"})").status ==
              200);
  ExpectError(Admin("PUT", "/organisations/" + *id, R"({"owner_name":"x","cname":"c.test"})"), 403,
              "Failed to update Org object to DB");
}

TEST_F(AdminOrganisations, ListPaging) {
  auto empty = Admin("GET", "/organisations/");
  // With nothing stored the answer still has a list and one page, not null and zero.
  EXPECT_EQ(empty.body, R"({"organisations":[],"pages":1})");
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(
        Admin("POST", "/organisations/", R"({"owner_name":"o)" + std::to_string(i) + "\"}").status,
        200);
  }
  struct Case {
    std::string query;
    std::size_t count;
    int pages;
  };
  // The 12 organisations make two pages of 10 and 2. Page -1 asks for the whole list and reports
  // -1 as the page count, and page 9 lies past the end and gives the last page.
  for (const auto& c :
       {Case{"", 10, 2}, Case{"?p=2", 2, 2}, Case{"?p=-1", 12, -1}, Case{"?p=9", 2, 2}}) {
    auto a = Admin("GET", "/organisations/" + c.query);
    EXPECT_EQ(a.json["organisations"].size(), c.count) << c.query;
    EXPECT_EQ(a.json["pages"], c.pages) << c.query;
  }
}

// Removing an organisation does not cascade: its user can still be found by the id of the
// organisation that is gone.
TEST_F(AdminOrganisations, DeleteLeavesTheUsers) {
  auto id = Created(Admin("POST", "/organisations/", R"({"owner_name":"Acme"})"));
  Member("u@acme.test", id, {{"apis", "read"}});
  ExpectOK(Admin("DELETE", "/organisations/" + id), "Org deleted");
  ExpectError(Admin("GET", "/organisations/" + id), 404, "Could not retrieve org detail");
  Users users;
  ASSERT_TRUE(users.Get(id));
  EXPECT_EQ(users.List.size(), 1u);
}

}  // namespace
}  // namespace orv::dashboard::users
