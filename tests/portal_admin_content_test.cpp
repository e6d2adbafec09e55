// The portal's configuration, menus, styles, pages and catalogue through the running
// dashboard's admin API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dashboard/portal/content.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/routes.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/portal_admin_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using record::Json;
using test_support::PortalAdminServer;

class PortalAdminContent : public PortalAdminServer {};

TEST_F(PortalAdminContent, ConfigurationIsMadeOnFirstReadAndMenusAndPagesAnswerEmpty) {
  auto first = Api("GET", "/portal/configuration");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string id = first.json.value("id", "");
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(first.json.value("org_id", ""), org_);
  auto second = Api("GET", "/portal/configuration");
  // The same id on the second read shows that the first read stored the configuration and did not
  // just answer with a default.
  EXPECT_EQ(second.json.value("id", ""), id);

  ExpectError(Api("GET", "/portal/menus"), 404, "Could not retrieve portal object");
  auto pages = Api("GET", "/portal/pages");
  EXPECT_EQ(pages.status, 200);
  // An organisation without pages gets null for the list, not an empty array, and still a page
  // count of 1.
  EXPECT_EQ(pages.json, record::ParseJsonOrThrow(R"({"Data":null,"Pages":1})"));
}

TEST_F(PortalAdminContent, WritesKeepToTheCallersOrganisation) {
  auto made = Api("POST", "/portal/pages", R"({"title":"Home","slug":"home"})");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string page = made.Message();
  auto theirs = As(other_token_, "POST", "/portal/pages", R"({"title":"Theirs"})");
  ASSERT_EQ(theirs.status, 200) << theirs.body;

  // A configuration PUT must carry the organisation; the styles take the caller's.
  auto config = Api("GET", "/portal/configuration").json;
  // The id is right and only org_id is absent, so the refusal comes from the missing organisation.
  ExpectError(Api("PUT", "/portal/configuration",
                  R"({"id":")" + config.value("id", "") + R"(","email":"x@acme.test"})"),
              403, "Object not owned by this organisation, write is forbidden");
  auto css = Api("POST", "/portal/css", R"({"page_css":"a{}"})");
  ASSERT_EQ(css.status, 200) << css.body;
  // Unlike the configuration above, this body has no org_id and is accepted.
  auto css_put = Api("PUT", "/portal/css", R"({"id":")" + css.Message() + R"(","page_css":"b{}"})");
  EXPECT_EQ(css_put.status, 200) << css_put.body;
  EXPECT_EQ(Api("GET", "/portal/css").json.value("page_css", ""), "b{}");

  // Our organisation in the body, their page's id in the path and body: refused, unchanged.
  ExpectError(Api("PUT", "/portal/pages/" + theirs.Message(),
                  R"({"id":")" + theirs.Message() + R"(","org_id":")" + org_ + R"(","title":"X"})"),
              403, "Object not owned by this organisation, write is forbidden");
  // Read with the owner's token, since a reply to our own token would not prove that their page is
  // unchanged.
  EXPECT_EQ(As(other_token_, "GET", "/portal/pages/" + theirs.Message()).json.value("title", ""),
            "Theirs");
  ExpectError(Api("DELETE", "/portal/pages/" + theirs.Message()), 403,
              "Object not owned by this organisation, write is forbidden");

  // The page's own PUT takes the path's id when the body has none.
  auto renamed = Api("PUT", "/portal/pages/" + page, R"({"title":"Start"})");
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(Api("GET", "/portal/pages/" + page).json.value("title", ""), "Start");
  // Two pages are stored by now, one for each organisation, and the list must show just the
  // caller's.
  EXPECT_EQ(Api("GET", "/portal/pages").json["Data"].size(), 1u);
  EXPECT_EQ(Api("DELETE", "/portal/pages/" + page).Message(), "Data deleted");
  ExpectError(Api("GET", "/portal/pages/" + page), 404, "Could not retrieve portal object");
}

class PortalAdminCatalogue : public PortalAdminServer {
 protected:
  // With ownership enabled the catalogue shown to a user leaves out entries whose policies that
  // user may not see, which is the condition the test below needs.
  PortalAdminCatalogue() : PortalAdminServer([](config::Config& c) { c.EnableOwnership = true; }) {}
  void SetUp() override {
    // This replaces the base set-up instead of extending it, because the organisation needs a
    // second API, hidden1, whose policies the editor is not shown.
    org_ = NewOrg("Acme", {"a1", "hidden1"});
    other_org_ = NewOrg("Other", {"b1"});
    token_ = NewUser(org_, "ed@acme.test", R"({"portal":"write","policies":"write"})");
    other_token_ = NewUser(other_org_, "olga@other.test");
  }
};

TEST_F(PortalAdminCatalogue, AnUpdateKeepsTheEntriesTheEditorCannotSee) {
  const std::string seen1 = StorePolicy(org_, "seen 1", {"a1"});
  const std::string seen2 = StorePolicy(org_, "seen 2", {"a1"});
  const std::string hidden[] = {StorePolicy(org_, "h1", {"hidden1"}),
                                StorePolicy(org_, "h2", {"hidden1"}),
                                StorePolicy(org_, "h3", {"hidden1"})};
  dashboard::portalkeys::ApiCatalogue stored;
  stored.OrgId = org_;
  // Hidden and visible entries alternate, so that the order after the update shows how the two
  // groups were put together.
  for (const auto& [name, policy] : std::vector<std::pair<std::string, std::string>>{
           {"H1", hidden[0]}, {"S1", seen1}, {"H2", hidden[1]}, {"S2", seen2}, {"H3", hidden[2]}}) {
    stored.APIS.push_back({.Name = name, .PolicyID = policy});
  }
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(stored));

  auto shown = Api("GET", "/portal/catalogue");
  ASSERT_EQ(shown.status, 200) << shown.body;
  // Five entries are stored and two come back, S1 and S2, since the three policies on hidden1 are
  // filtered out.
  ASSERT_EQ(shown.json["apis"].size(), 2u) << shown.body;

  // The empty list in this body would drop the visible entries if it were stored before the email
  // is checked.
  ExpectError(Api("PUT", "/portal/catalogue",
                  R"({"id":")" + stored.Id.Hex() + R"(","org_id":")" + org_ +
                      R"(","email":"not an address","apis":[]})"),
              400, "Email is invalid");

  // The body lists S2 alone. S1 was visible to the editor, so leaving it out deletes it, while the
  // hidden entries must survive because the editor could not have known of them.
  auto put = Api("PUT", "/portal/catalogue",
                 R"({"id":")" + stored.Id.Hex() + R"(","org_id":")" + org_ +
                     R"(","apis":[{"name":"S2","policy_id":")" + seen2 + R"("}]})");
  ASSERT_EQ(put.status, 200) << put.body;
  dashboard::portalkeys::ApiCatalogue after;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetById(stored.Id.Hex(), after));
  std::vector<std::string> names;
  for (const auto& e : after.APIS) names.push_back(e.Name);
  // The hidden entries come first in their stored order, followed by the entries that were sent.
  // H1, S1, H2, S2, H3 therefore becomes H1, H2, H3, S2.
  EXPECT_EQ(names, (std::vector<std::string>{"H1", "H2", "H3", "S2"}));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace ORV_FILE_NAMESPACE {

namespace fs = std::filesystem;
using dashboard::portal::APIDocumentation;

// Lets PortalDBHandler read a list of documentation entries: the collection name says where to
// look and Items() gives the vector that receives the results.
struct DocumentationList {
  using Item = APIDocumentation;
  std::vector<APIDocumentation> List;
  std::string_view GetCollection() const { return dashboard::portal::kDocumentationCollection; }
  std::vector<APIDocumentation>& Items() { return List; }
};

// Puts a shell script named aglio in front of the search path, so that blueprint uploads run it in
// place of an installed renderer. PATH belongs to the whole process and is therefore restored
// after each test.
class PortalAdminDocumentation : public PortalAdminServer {
 protected:
  void SetUp() override {
    PortalAdminServer::SetUp();
    // A stand-in "aglio" on the search path that wraps the blueprint in a page.
    fs::create_directories(bin_.path() + "/bin");
    const std::string script = bin_.path() + "/bin/aglio";
    // The script reads its fourth argument and writes to its sixth, so it depends on the order of
    // the arguments with which the dashboard calls the renderer.
    std::ofstream(script) << "#!/bin/sh\n{ echo '<html>'; cat \"$4\"; echo '</html>'; } > \"$6\"\n";
    // A newly written file is not executable, and the renderer could not be started without this.
    fs::permissions(script, fs::perms::owner_all);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.path() + "/bin:" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Writes straight to the store, past the checks and rendering of the API, which also allows a
  // document with no organisation. Returns the new id, or an empty string if the insert failed.
  std::string StoreDoc(const std::string& org, const std::string& text) {
    APIDocumentation doc{.Documentation = text, .DocumentationType = "swagger", .OrgId = org};
    return dashboard::portal::PortalDBHandler{}.Insert(doc).value_or("");
  }
  std::size_t StoredDocs() {
    DocumentationList docs;
    // The empty search covers all organisations, so the count also reveals a document stored under
    // the wrong one.
    EXPECT_TRUE(dashboard::portal::PortalDBHandler{}.GetListBySearchParam({}, docs));
    return docs.List.size();
  }

  test_support::TempDir bin_;
  std::string old_path_;
};

TEST_F(PortalAdminDocumentation, UploadsRenderBlueprintsAndReuseTheEntrysDocument) {
  const std::string policy = StorePolicy(org_, "Docs");
  const std::string stored_doc = StoreDoc(org_, "c3dhZ2dlcg==");
  dashboard::portalkeys::ApiCatalogue catalogue;
  catalogue.OrgId = org_;
  catalogue.APIS.push_back({.Name = "Docs", .PolicyID = policy, .Documentation = stored_doc});
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(catalogue));

  // The api_id is the policy of the catalogue entry. With no documentation in the body, the reply
  // is the id of the document that entry already has, and nothing new is stored.
  auto reused = Api("POST", "/portal/documentation/",
                    R"({"api_id":")" + policy + R"(","documentation":"","doc_type":"swagger"})");
  EXPECT_EQ(reused.Message(), stored_doc) << reused.body;
  EXPECT_EQ(StoredDocs(), 1u);

  ExpectError(Api("POST", "/portal/documentation/",
                  R"({"api_id":"x","documentation":"not base64!","doc_type":"blueprint"})"),
              403, "Base64 Decode failed");
  ExpectError(Api("POST", "/portal/documentation/",
                  R"({"api_id":"x","documentation":"eA==","org_id":")" + other_org_ + R"("})"),
              403, "Object not owned by this organisation, write is forbidden");
  EXPECT_EQ(StoredDocs(), 1u);

  auto rendered = Api("POST", "/portal/documentation/",
                      R"({"api_id":"x","documentation":"IyBBUEk=","doc_type":"blueprint"})");
  ASSERT_EQ(rendered.status, 200) << rendered.body;
  APIDocumentation doc;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetById(rendered.Message(), doc));
  // What is stored is the rendered page in Base64, not the blueprint. The uploaded text has no
  // newline at its end, so the closing tag follows "# API" on the same line.
  EXPECT_EQ(base64::StdDecode(doc.Documentation).value_or(""), "<html>\n# API</html>\n");
  // The body carried no org_id, so this value was filled in from the caller.
  EXPECT_EQ(doc.OrgId, org_);
}

// A renderer that honours include directives as the real one does (relative to the folder of
// its input) is never given one: the server's configuration, where the directive points from
// the temporary folder, reaches neither the store nor the portal.
TEST_F(PortalAdminDocumentation, BlueprintIncludesAreRefusedBeforeRendering) {
  // Opening the existing script replaces its text and keeps its execute permission, so the
  // permissions are not set again.
  std::ofstream(bin_.path() + "/bin/aglio")
      << "#!/bin/sh\ndir=$(dirname \"$4\")\n"
         "while IFS= read -r line; do case \"$line\" in\n"
         "  *'<!-- include('*) f=${line#*include(}; cat \"$dir/${f%%) -->*}\" ;;\n"
         "  *) printf '%s\\n' \"$line\" ;;\n"
         "esac; done < \"$4\" > \"$6\"\n";
  // A small copy of the directory layout: from an input file in root/tmp, the path
  // ../proc/self/cwd/orv_analytics.conf leads to root/proc/self/cwd/orv_analytics.conf, the file
  // written below.
  test_support::TempDir root;
  fs::create_directories(root.path() + "/tmp");
  fs::create_directories(root.path() + "/proc/self/cwd");
  std::ofstream(root.path() + "/proc/self/cwd/orv_analytics.conf") << "admin_secret=s3cret-conf\n";
  dashboard::portalkeys::ApiCatalogue catalogue;
  catalogue.OrgId = org_;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(catalogue));
  const char* tmpdir = std::getenv("TMPDIR");
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::string old_tmpdir = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", (root.path() + "/tmp").c_str(), 1);

  auto upload = [&](const std::string& blueprint) {
    return Api("POST", "/portal/documentation/",
               R"({"api_id":"x","documentation":")" + base64::StdEncode(blueprint) +
                   R"(","doc_type":"blueprint"})");
  };
  const auto refused =
      upload("FORMAT: 1A\n# API\n<!-- include(../proc/self/cwd/orv_analytics.conf) -->\n");
  const auto plain = upload("# API\n");
  // Restored before anything is asserted, since a failed ASSERT leaves the test at once and would
  // leave TMPDIR pointing at a deleted folder. A variable that was unset before is removed again,
  // not set to an empty value.
  if (old_tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
  }
  ExpectError(refused, 400,
              "Blueprint documents may not include other files: remove the include directive");
  EXPECT_EQ(refused.body.find("s3cret-conf"), std::string::npos);
  // Only the plain document was stored, and nothing holds the configuration's secret.
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(StoredDocs(), 1u);
  DocumentationList docs;
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.GetListBySearchParam({}, docs));
  // The documents are decoded before the search, because in their Base64 form the secret would not
  // be recognisable.
  for (const auto& doc : docs.List) {
    EXPECT_EQ(base64::StdDecode(doc.Documentation).value_or("").find("s3cret"), std::string::npos);
  }
  // Neither the refused upload nor the rendered one may leave a working file behind.
  EXPECT_TRUE(fs::is_empty(root.path() + "/tmp"));
}

TEST_F(PortalAdminDocumentation, DeletionNeedsTheCallersOrganisationToOwnTheDocument) {
  const std::string theirs = StoreDoc(other_org_, "x");
  // These two documents carry no organisation. The only difference between them is that the
  // caller's catalogue refers to the first.
  const std::string old_referenced = StoreDoc("", "y");
  const std::string old_unreferenced = StoreDoc("", "z");
  dashboard::portalkeys::ApiCatalogue catalogue;
  catalogue.OrgId = org_;
  catalogue.APIS.push_back({.Name = "Old", .Documentation = old_referenced});
  ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(catalogue));

  for (const auto& id : {theirs, old_unreferenced}) {
    ExpectError(Api("DELETE", "/portal/documentation/" + id), 403,
                "Object not owned by this organisation, write is forbidden");
  }
  // A document without an organisation counts as the caller's when the caller's catalogue refers
  // to it, so this deletion succeeds where the unreferenced one was refused.
  EXPECT_EQ(Api("DELETE", "/portal/documentation/" + old_referenced).Message(), "Data deleted");
  EXPECT_EQ(As(other_token_, "DELETE", "/portal/documentation/" + theirs).Message(),
            "Data deleted");
  // Of the three documents, the one left is the unreferenced document without an organisation.
  EXPECT_EQ(StoredDocs(), 1u);
}

// Enables host names and gives the dashboard a host of its own, dashboard.test, so that requests
// for other hosts can be matched to an organisation's portal.
class PortalAdminDomain : public PortalAdminServer {
 protected:
  PortalAdminDomain()
      : PortalAdminServer([](config::Config& c) {
          c.HostConfig.EnableHostNames = true;
          c.HostConfig.Hostname = "dashboard.test";
        }) {}
};

TEST_F(PortalAdminDomain, IsCheckedUniqueAndRoutedAtOnce) {
  dashboard::users::OrganisationDocument org;
  ASSERT_TRUE(org.GetById(org_));
  // Set directly in the store before the first request, as the organisation must be enabled for a
  // domain of its own.
  org.CNAMEEnabled = true;
  ASSERT_TRUE(org.Update());
  const std::string domain = "portal.example.io:8443";

  ExpectError(Api("PUT", "/portal/cname", R"({"cname":"bad domain"})"), 400,
              "Domain name is invalid, please enter a valid domain name");
  auto set = Api("PUT", "/portal/cname", R"({"cname":")" + domain + R"("})");
  EXPECT_EQ(set.Message(), "Data updated") << set.body;
  ASSERT_TRUE(org.GetById(org_));
  EXPECT_EQ(org.CNAME, domain);
  // The next request is routed with the new domain.
  EXPECT_EQ(dashboard::web::PortalMatchDomains()->count("portal.example.io"), 1u);
  // The port is dropped in the set of hosts to match and kept in the map from organisation to
  // domain, so portal.example.io:8443 appears in two forms.
  EXPECT_EQ(dashboard::web::DomainsMatchOrg()->at(org_), domain);

  ExpectError(As(other_token_, "PUT", "/portal/cname", R"({"CNAME":")" + domain + R"("})"), 400,
              "Failed to new CNAME: an org exists with CNAME: " + domain + ", make CNAME unique");
  // An empty name clears the domain. This body spells the key in capitals and the first ones in
  // lower case, and both are accepted.
  EXPECT_EQ(Api("PUT", "/portal/cname", R"({"CNAME":""})").Message(), "Data updated");
  ASSERT_TRUE(org.GetById(org_));
  EXPECT_EQ(org.CNAME, "");
}

// One host is one portal: another organisation cannot take a domain by spelling it another way,
// and every spelling of the domain in a request reaches its own portal.
TEST_F(PortalAdminDomain, OneHostIsOnePortalWhateverItsSpelling) {
  for (const auto& org_id : {org_, other_org_}) {
    dashboard::users::OrganisationDocument org;
    ASSERT_TRUE(org.GetById(org_id));
    org.CNAMEEnabled = true;
    ASSERT_TRUE(org.Update());
    auto css = dashboard::portal::PortalCSS::New();
    css.OrgId = org_id;
    // Each portal gets a style sheet with its own text, so the body served later tells which
    // organisation a host was routed to.
    css.PageCSS = org_id == org_ ? "/* acme */" : "/* other */";
    ASSERT_TRUE(dashboard::portal::PortalDBHandler{}.Insert(css));
  }
  ASSERT_EQ(Api("PUT", "/portal/cname", R"({"CNAME":"a.test"})").Message(), "Data updated");

  // Refused in the spelling it would have been stored in.
  const std::pair<std::string, std::string> taken[] = {
      {"a.test:80", "a.test"}, {"A.TEST", "a.test"}, {"a.test:443", "a.test"},
      {"a.test:8080", "a.test:8080"}};
  // Letter case and the default ports 80 and 443 are removed before the comparison. Port 8080
  // stays in the stored spelling, yet a.test:8080 still clashes with a.test because the host is
  // the same.
  for (const auto& [given, stored] : taken) {
    ExpectError(As(other_token_, "PUT", "/portal/cname", R"({"CNAME":")" + given + R"("})"), 400,
                "Failed to new CNAME: an org exists with CNAME: " + stored + ", make CNAME unique");
  }
  dashboard::users::OrganisationDocument other;
  ASSERT_TRUE(other.GetById(other_org_));
  EXPECT_EQ(other.CNAME, "");
  // Stored in the routing's spelling.
  ASSERT_EQ(As(other_token_, "PUT", "/portal/cname", R"({"CNAME":"B.Test:80"})").Message(),
            "Data updated");
  ASSERT_TRUE(other.GetById(other_org_));
  EXPECT_EQ(other.CNAME, "b.test");

  struct Visit {
    std::string host;
    std::string css;
  };
  // The hosts vary in letter case, a trailing dot and a default port, none of which may change the
  // portal that answers.
  const Visit visits[] = {{"a.test", "/* acme */"},  {"A.Test", "/* acme */"},
                          {"a.test.", "/* acme */"}, {"a.test:80", "/* acme */"},
                          {"b.test", "/* other */"}, {"B.TEST:443", "/* other */"}};
  for (const auto& v : visits) {
    // Goes to the server itself with a Host header and no token, as a visitor's browser would.
    auto served = server_.Get("/custom/custom.css", {{"Host", v.host}});
    EXPECT_EQ(served.status, 200) << v.host;
    EXPECT_EQ(served.body, v.css) << v.host;
  }
}

}  // namespace
}  // namespace orv
