#pragma once
// The portal's content documents: uploaded API documentation, the organisation's styles,
// content pages (one of them the home page) and the menus.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/portal/stored.hpp"
#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::portal {

inline constexpr std::string_view kDocumentationCollection = "portal_documentation";
inline constexpr std::string_view kCSSCollection = "portal_css";
inline constexpr std::string_view kPagesCollection = "portal_pages";
inline constexpr std::string_view kMenusCollection = "portal_menus";

// An API's uploaded documentation. It keeps the organisation that uploaded it, so that only
// that organisation's administrators may change or remove it; a document stored without one
// belongs to no single organisation.
struct APIDocumentation {
  ObjectId Id;
  std::string Documentation;      // the content, or for "swagger_custom_url" its address
  std::string DocumentationType;  // "swagger", "blueprint" or "swagger_custom_url"
  std::string APIID;
  std::string OrgId;

  static APIDocumentation New() { return {}; }

  void CalculateFields() {}
  std::string_view GetCollection() const { return kDocumentationCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
  std::string_view GetOrgId() const { return OrgId.empty() ? kIgnoreOrg : OrgId; }
  void SetOrgId(std::string org_id) { OrgId = std::move(org_id); }
  Status validate() const { return Ok(); }
};
ORV_RECORD(APIDocumentation, (Id, "id", Bson("_id") | BsonOmitEmpty()),
           (Documentation, "documentation"), (DocumentationType, "doc_type"), (APIID, "api_id"),
           (OrgId, "org_id", OmitEmpty() | BsonOmitEmpty()));

// The organisation's styles: one sheet for the portal pages, one for its HTML e-mails.
struct PortalCSS {
  ObjectId Id;
  std::string OrgId;
  std::string PageCSS;
  std::string EmailCSS;

  static PortalCSS New() { return {}; }

  void CalculateFields() {}
  std::string_view GetCollection() const { return kCSSCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
  const std::string& GetOrgId() const { return OrgId; }
  void SetOrgId(std::string org_id) { OrgId = std::move(org_id); }
  Status validate() const { return Ok(); }
};
ORV_RECORD(PortalCSS, (Id, "id", Bson("_id") | BsonOmitEmpty()), (OrgId, "org_id"),
           (PageCSS, "page_css"), (EmailCSS, "email_css"));

// A content page, served under its slug.
struct Page {
  ObjectId Id;
  std::string Title;
  std::string Slug;
  std::string TemplateName;  // empty: "portalPage"
  std::map<std::string, std::string> Fields;
  std::string OrgId;
  bool IsHomepage = false;
  std::map<std::string, std::string> PageSettings;

  static Page New() { return {}; }

  void CalculateFields() {}
  std::string_view GetCollection() const { return kPagesCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
  const std::string& GetOrgId() const { return OrgId; }
  void SetOrgId(std::string org_id) { OrgId = std::move(org_id); }
  Status validate() const { return Ok(); }
  // Pages have no owners: every dashboard user may read and delete them.
  Status IsOwnedBy(const users::User&) const { return Ok(); }
};
ORV_RECORD(Page, (Id, "id", Bson("_id") | BsonOmitEmpty()), (Title, "title"), (Slug, "slug"),
           (TemplateName, "template_name"), (Fields, "fields"), (OrgId, "org_id"),
           (IsHomepage, "is_homepage"), (PageSettings, "page_settings"));

struct PageList {
  using Item = Page;
  std::vector<Page> List;

  std::string_view GetCollection() const { return kPagesCollection; }
  std::vector<Page>& Items() { return List; }
  // Every page, in order: pages are not filtered by owner.
  std::vector<Page> Filter(const users::User&) const { return List; }
};

// The home page as the portal reads it and hands it to the templates.
struct HomePage {
  ObjectId Id;
  bool IsHomePage = false;
  std::string Title;
  std::string Slug;
  std::map<std::string, std::string> Fields;
  std::map<std::string, std::string> PageSettings;

  static HomePage New() { return {}; }

  void CalculateFields() {}
  std::string_view GetCollection() const { return kPagesCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
};
ORV_RECORD(HomePage, (Id, "id", Bson("_id") | BsonOmitEmpty()), (IsHomePage, "is_homepage"),
           (Title, "title"), (Slug, "slug"), (Fields, "fields"), (PageSettings, "page_settings"));

struct MenuItem {
  std::string Title;
  std::string URL;
};
ORV_RECORD(MenuItem, (Title, "title"), (URL, "url"));

// Menus by name, each an ordered list of items.
using MenuList = std::map<std::string, std::vector<MenuItem>>;

struct Menus {
  ObjectId Id;
  MenuList List;          // "menus" (a member may not carry its record's name)
  bool IsActive = false;  // the portal shows only the organisation's active menus
  std::string OrgId;

  static Menus New() { return {}; }

  void CalculateFields() {}
  std::string_view GetCollection() const { return kMenusCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
  const std::string& GetOrgId() const { return OrgId; }
  void SetOrgId(std::string org_id) { OrgId = std::move(org_id); }
  Status validate() const { return Ok(); }
};
ORV_RECORD(Menus, (Id, "id", Bson("_id") | BsonOmitEmpty()), (List, "menus"),
           (IsActive, "is_active"), (OrgId, "org_id"));

}  // namespace orv::dashboard::portal
