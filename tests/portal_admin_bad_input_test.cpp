// Hostile and malformed input to the portal admin API through the running dashboard: each
// request is refused with its own status and stores nothing.
#include <gtest/gtest.h>

#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/developer.hpp"
#include "tests/support/portal_admin_server.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDeveloper;
using test_support::PortalAdminServer;

// Sends a table of requests that must be refused and checks that none of them changes what is
// stored. The state is captured as the text of several listings before the table runs and again
// afterwards, and the two texts must be equal. A second table then checks that search text and ids
// in listing paths are taken literally. The setup writes have to come before the first capture,
// since anything stored later would count as a change.
class PortalAdminBadInput : public PortalAdminServer {
 protected:
  // A fingerprint of everything the portal admin API writes, for the organisation.
  std::string StoredState() {
    std::string state;
    // Page -1 asks for the whole list at once, so a change cannot hide on a later page.
    for (const auto& path : {"/portal/pages?p=-1", "/portal/policies?p=-1",
                             "/portal/developers?p=-1", "/portal/requests?p=-1"}) {
      state += Api("GET", path).body + "\n";
    }
    // The other organisation's pages are included because one request in the table carries the id
    // of their page, and a write that reached it would not show in our own listings.
    state += As(other_token_, "GET", "/portal/pages?p=-1").body;
    return state;
  }
};

TEST_F(PortalAdminBadInput, EveryRequestIsRefusedAndNothingIsStored) {
  const std::string page = Api("POST", "/portal/pages", R"({"title":"Mine"})").Message();
  const std::string policy = Api("POST", "/portal/policies/", R"({"name":"Mine"})").Message();
  // On failure Message() would hold an error text instead of an id, and that text would end up in
  // the paths below, so the test stops here.
  ASSERT_EQ(page.size(), 24u);
  ASSERT_EQ(policy.size(), 24u);
  // The subscription ties the developer to the policy under key K, which the key requests in the
  // table and the listing by policy both use.
  const std::string dev =
      StoreDeveloper({.Email = "dev@acme.test", .Subscriptions = {{policy, "K"}}});
  const std::string theirs =
      As(other_token_, "POST", "/portal/pages", R"({"title":"T"})").Message();
  // One character short of a full 24 character id, so it cannot name a document.
  const std::string short_id = page.substr(0, 23);
  const std::string malformed = "Request body malformed";
  const std::string not_owned = "Object not owned by this organisation, write is forbidden";

  struct Case {
    std::string method, path, body;
    int status;
    std::string message;  // "" when only the status is checked
  };
  // The same kind of mistake gets a different answer depending on where it is. For a page PUT, a
  // valid id in the body that differs from the path gives 400, a body id of 23 characters makes
  // the body malformed and gives 403, and a short id in the path gives 400. Reading or deleting by
  // a short id gives 404.
  const Case cases[] = {
      {"POST", "/portal/pages", R"({"title":"x","org_id":"IGNORE"})", 403, not_owned},
      {"POST", "/portal/pages", R"({"title":"x","org_id":")" + other_org_ + R"("})", 403,
       not_owned},
      {"POST", "/portal/policies/", R"({"name":"x","org_id":"IGNORE"})", 403, not_owned},
      {"POST", "/portal/requests", R"({"org_id":"IGNORE"})", 403, not_owned},
      {"PUT", "/portal/css", R"({"org_id":"IGNORE","page_css":"x"})", 403, not_owned},
      {"POST", "/portal/pages", "null", 403, malformed},
      {"POST", "/portal/pages", "[]", 403, malformed},
      {"POST", "/portal/pages", "[{\"title\":\"x\"}]", 403, malformed},
      {"POST", "/portal/pages", "{", 403, malformed},
      {"PUT", "/portal/configuration", "null", 403, malformed},
      {"PUT", "/portal/pages/" + page, R"({"id":")" + theirs + R"(","title":"x"})", 400,
       "Invalid `id` value"},
      {"PUT", "/portal/pages/" + page, R"({"id":")" + short_id + R"(","title":"x"})", 403,
       malformed},
      {"PUT", "/portal/pages/" + short_id, R"({"title":"x"})", 400, "Invalid `id` value"},
      {"PUT", "/portal/policies/" + policy, R"({"_id":")" + theirs + R"(","name":"x"})", 400,
       "Invalid `id` value"},
      {"PUT", "/portal/developers/" + dev, "[]", 400, ""},
      {"PUT", "/portal/developers/" + short_id, R"({"email":"x@acme.test"})", 400,
       "Invalid `id` value"},
      {"GET", "/portal/pages/" + short_id, "", 404, "Could not retrieve portal object"},
      {"GET", "/portal/policies/" + short_id, "", 404, "Could not retrieve portal object"},
      {"DELETE", "/portal/pages/" + short_id, "", 404, "Could not retrieve object for deletion"},
      {"DELETE", "/portal/developers/" + short_id, "", 404, "Could not retrieve developer object"},
      {"PUT", "/portal/requests/approve/" + short_id, "", 404, "Could not retrieve key request"},
      {"POST", "/portal/developers", "null", 400, ""},
      {"POST", "/portal/developers/password/" + dev, "null", 403, malformed},
      {"POST", "/portal/developers/" + dev + "/keys", "null", 400,
       "Admin key request body malformed"},
      {"PUT", "/portal/developers/" + dev + "/keys/K", "[]", 400, "Policy request body malformed"},
      {"PUT", "/portal/cname", "[]", 400, "Failed to unmarshal response body"},
      {"POST", "/portal/documentation/", R"({"api_id":"x","org_id":"IGNORE"})", 403, not_owned},
  };
  const std::string before = StoredState();
  for (const auto& c : cases) {
    auto r = Api(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << "\n" << r.body;
    if (!c.message.empty()) {
      EXPECT_EQ(r.Message(), c.message) << c.method << " " << c.path;
    }
  }
  EXPECT_EQ(StoredState(), before);

  // Search text is literal and ids of another shape reach no other field.
  struct Listing {
    std::string path;
    std::size_t found;
  };
  const Listing listings[] = {
      {"/portal/developers/search?q=.*", 0},     {"/portal/developers/search?q=%5E", 0},
      {"/portal/developers/search?q=DEV%40", 1}, {"/portal/developers/policy/" + policy, 1},
      {"/portal/developers/policy/.", 0},        {"/portal/developers/policy/$where", 0},
      {"/portal/developers/api/.", 0},           {"/portal/developers/api/a.b", 0},
      {"/portal/policies/search?q=.*", 0},       {"/portal/policies/search?q=%5BM%5D", 0},
  };
  for (const auto& l : listings) {
    auto r = Api("GET", l.path);
    ASSERT_EQ(r.status, 200) << l.path << r.body;
    // The listings put their items under either "developers" or "Data". Anything but an array,
    // such as the null of an empty list, counts as zero items.
    const auto& items = r.json.contains("developers") ? r.json["developers"] : r.json["Data"];
    EXPECT_EQ(items.is_array() ? items.size() : 0u, l.found) << l.path << "\n" << r.body;
  }
}

}  // namespace
}  // namespace orv
