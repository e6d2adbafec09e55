/*
 * Checks how the portal's documents look as JSON and in the store, which addresses pass
 * validation, and who owns a document. The ContentRecords tests work on values in memory, while
 * the Content tests go through the store by way of their fixture. Several expectations pin key
 * names and left-out fields, so changing one of those in a record definition fails here.
 */
#include "dashboard/portal/content.hpp"

#include <gtest/gtest.h>

#include "dashboard/portal/catalogue.hpp"
#include "dashboard/portal/email_check.hpp"
#include "dashboard/portal/key_request.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "lib/record/json_text.hpp"
#include "platform/docstore/record_codec.hpp"
#include "tests/support/dashboard/developer_fixture.hpp"

namespace orv::dashboard::portal {
namespace {

using docstore::Document;
using record::Json;

class Content : public testing::PortalStoreTest {};

TEST(ContentRecords, AddressCheckOfCatalogueAndPortalConfiguration) {
  struct Case {
    std::string email;
    bool ok;
  } cases[] = {{"", true},
               {"not-an-address", false},
               {"Ann.Lee@Example.COM", true},
               {"ann@example", false},
               {"a b@example.com", true}};  // blanks are dropped before the check
  for (const auto& c : cases) {
    ApiCatalogueRecord catalogue;
    catalogue.Email = c.email;
    PortalModelPortalConfig config;
    config.Email = c.email;
    // Each address goes through both validators, and the two must agree on it, with the same
    // message on refusal.
    for (const Status& st : {catalogue.validate(), config.validate()}) {
      EXPECT_EQ(st.has_value(), c.ok) << c.email;
      if (!st) {
        EXPECT_EQ(st.error().message, kEmailIsInvalid);
      }
    }
  }
  // The sender address of the e-mails is not an address the check looks at.
  PortalModelPortalConfig config;
  config.MailOptions.MailFromEmail = "not-an-address";
  EXPECT_TRUE(config.validate());
}

TEST(ContentRecords, JsonAndStoredForms) {
  ApiCatalogueRecord fresh;
  // An empty list must come out as [], not as null or a missing key.
  EXPECT_EQ(record::ToJsonValue(fresh)["apis"], Json::array());
  // An unset id is left out of the document, as BsonOmitEmpty asks, so a new record does not carry
  // an empty _id into the store.
  EXPECT_FALSE(docstore::ToDocument(fresh).Has("_id"));

  APIDescription entry;
  entry.PolicyID = "p1";
  // Set to true so that its absence below comes from the skip flags, not from a default value
  // being dropped.
  entry.UseCertificate = true;
  const Json shown = record::ToJsonValue(entry);
  EXPECT_FALSE(shown.contains("use_certificate"));
  EXPECT_EQ(shown["policy_id"], "p1");
  EXPECT_FALSE(docstore::ToDocument(entry).Has("use_certificate"));

  PortalModelPortalConfig config;
  config.HashKeys = true;
  // The JSON key keeps its capitals while the stored key is all lower case, so a store query needs
  // the second spelling.
  EXPECT_EQ(record::ToJsonValue(config)["HashKeys"], true);
  EXPECT_TRUE(docstore::ToDocument(config).Has("hashkeys"));

  KeyRequestRecord request;
  // Absent until OauthInfo is set, then nested under its own key.
  EXPECT_FALSE(record::ToJsonValue(request).contains("oauth_info"));
  request.OauthInfo = KeyRequestOauthInfo{.RedirectURI = "https://a"};
  EXPECT_EQ(record::ToJsonValue(request)["oauth_info"]["redirect_uri"], "https://a");
}

TEST(ContentRecords, DeveloperJsonFormHoldsNoClientSecret) {
  PortalDeveloper dev;
  dev.OauthClients["p1"].push_back({.ClientID = "c1", .ClientSecret = "s3cr3t"});
  const std::string json = dev.MarshalJSON();
  EXPECT_EQ(json.find("s3cr3t"), std::string::npos) << json;
  // The client id is looked for as well, to show that the client is listed and the secret alone is
  // missing.
  EXPECT_NE(json.find("\"client_id\":\"c1\""), std::string::npos) << json;
  // The store keeps it.
  auto stored = docstore::ToDocument(dev);
  EXPECT_NE(record::DumpJson(docstore::ValueToJson(docstore::Value(stored))).find("s3cr3t"),
            std::string::npos);
}

TEST(ContentRecords, DocumentationBelongsToItsUploaderOnly) {
  users::User acme_admin;
  acme_admin.OrgID = "acme";
  users::User other_admin;
  other_admin.OrgID = "other";

  APIDocumentation legacy;  // stored before the uploader was kept
  EXPECT_EQ(legacy.GetOrgId(), kIgnoreOrg);
  // Without an uploader GetOrgId gives kIgnoreOrg, and the ownership check then lets an
  // administrator of another organisation through.
  EXPECT_TRUE(CheckPortalOwnership(other_admin, legacy));
  // The empty org_id stays out of both forms, so writing such a document back does not give it an
  // owner.
  EXPECT_FALSE(record::ToJsonValue(legacy).contains("org_id"));
  EXPECT_FALSE(docstore::ToDocument(legacy).Has("org_id"));

  APIDocumentation uploaded;
  uploaded.SetOrgId("acme");
  EXPECT_TRUE(CheckPortalOwnership(acme_admin, uploaded));
  EXPECT_FALSE(CheckPortalOwnership(other_admin, uploaded));
  EXPECT_EQ(docstore::ToDocument(uploaded).Get("org_id")->AsString(), "acme");
}

TEST(ContentRecords, PagesAreNotFilteredByOwner) {
  PageList pages;
  pages.List = {Page{.Title = "a", .OrgId = "o1"}, Page{.Title = "b", .OrgId = "o2"}};
  users::User someone;
  // A third organisation that matches neither page, so a filter by owner would return nothing.
  someone.OrgID = "o3";
  auto shown = pages.Filter(someone);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].Title, "b");
  EXPECT_TRUE(pages.List[0].IsOwnedBy(someone));
}

TEST_F(Content, CatalogueEntryForPolicyIsADetachedCopy) {
  EXPECT_FALSE(GetCatalogueEntryForPolicy("p1", "no-catalogue"));

  ApiCatalogueRecord catalogue;
  catalogue.OrgId = "o1";
  // Two entries offer p1, so the expected "first" shows that catalogue order decides.
  catalogue.APIS = {APIDescription{.Name = "first", .PolicyID = "p1"},
                    APIDescription{.Name = "second", .PolicyID = "p1"},
                    APIDescription{.Name = "other", .PolicyID = "p2"}};
  auto coll = users::OpenCollection(kCatalogueCollection);
  ASSERT_TRUE(coll);
  ASSERT_TRUE((*coll)->InsertOne(docstore::ToDocument(catalogue)));

  auto entry = GetCatalogueEntryForPolicy("p1", "o1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Name, "first");
  // Changes the returned copy only; the next lookup must still read the stored name.
  entry->Name = "changed";
  EXPECT_EQ(GetCatalogueEntryForPolicy("p1", "o1")->Name, "first");
  // No entry for p3, then no catalogue for o2: different causes, the same empty result.
  EXPECT_FALSE(GetCatalogueEntryForPolicy("p3", "o1"));
  EXPECT_FALSE(GetCatalogueEntryForPolicy("p1", "o2"));
}

TEST_F(Content, StoredDocumentsRoundTrip) {
  Menus menus;
  menus.OrgId = "o1";
  menus.IsActive = true;
  menus.List["Top"] = {MenuItem{.Title = "Home", .URL = "/"},
                       MenuItem{.Title = "APIs", .URL = "/apis"}};
  auto id = PortalDBHandler{}.Insert(menus);
  ASSERT_TRUE(id);
  Menus back;
  ASSERT_TRUE(PortalDBHandler{}.GetById(*id, back));
  ASSERT_EQ(back.List["Top"].size(), 2u);
  EXPECT_EQ(back.List["Top"][1].URL, "/apis");
  EXPECT_EQ(record::ToJsonValue(back)["menus"]["Top"][0]["title"], "Home");

  Page home{.Title = "Welcome", .Slug = "home", .OrgId = "o1", .IsHomepage = true};
  home.Fields["intro"] = "hello";
  ASSERT_TRUE(PortalDBHandler{}.Insert(home));
  // Written as a Page and read as a HomePage: both use the same collection, and the key
  // is_homepage joins the members spelt IsHomepage and IsHomePage.
  HomePage read;
  ASSERT_TRUE(
      PortalDBHandler{}.GetOneBySearchParam({{"org_id", "o1"}, {"is_homepage", true}}, read));
  EXPECT_TRUE(read.IsHomePage);
  EXPECT_EQ(read.Fields["intro"], "hello");
}

}  // namespace
}  // namespace orv::dashboard::portal
