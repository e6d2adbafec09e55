// The portal's read-only pages: home, content pages, catalogue, documentation, the member
// home and the organisation's style sheet.
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "config/global.hpp"
#include "dashboard/apis/api_definition.hpp"
#include "dashboard/keys/key_data.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/api/organisation_view.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/api/portal_pages.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/urls.hpp"
#include "platform/docstore/store.hpp"
#include "platform/gotemplate/link.hpp"

namespace orv::dashboard::portal::api {

namespace {

using portalkeys::ApiCatalogue;

void NotFoundText(PortalContext& ctx, std::string_view text) {
  web::PlainTextError(ctx.Response(), text, 404);
}

// The organisation's catalogue; a missing one is the store's not-found error.
Result<ApiCatalogue> ReadCatalogue(std::string_view org_id) {
  ApiCatalogue catalogue = ApiCatalogue::New();
  auto st = PortalDBHandler{}.GetOneBySearchParam({{"org_id", std::string(org_id)}}, catalogue);
  if (!st) return std::unexpected(st.error());
  return catalogue;
}

// The published entry whose documentation is `doc_id`.
std::optional<APIDescription> GetCatalogEntryByDocId(std::string_view doc_id,
                                                     std::string_view org_id) {
  auto catalogue = ReadCatalogue(org_id);
  if (!catalogue) {
    PortalLog().Warning("Catalogue entry not found: " + catalogue.error().message);
    return std::nullopt;
  }
  for (const auto& entry : catalogue->APIS) {
    if (entry.Documentation == doc_id && entry.Show) return entry;
  }
  return std::nullopt;
}

std::optional<APIDocumentation> ReadDocumentation(std::string_view id) {
  APIDocumentation doc;
  if (!PortalDBHandler{}.GetById(id, doc)) return std::nullopt;
  return doc;
}

// The catalogue entry's JSON form for one element of the member home's maps: its members
// as they are, those holding maps or lists (the entry's portal configuration, its fields) as
// links to the entry's own, which the page's catalogue view holds.
Json EntryOfElement(const Json& entry) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  for (const auto& [name, member] : entry.get_ref<const Json::object_t&>()) {
    // In the entry's order: each goes in at the end.
    members.emplace_hint(members.end(), name,
                         member.is_structured() && !member.empty()
                             ? platform::gotemplate::Link(member)
                             : member);
  }
  return out;
}

// One element of the member home's maps: the catalogue entry (EntryOfElement) with the
// credential's id, its policy (a link to the policy's JSON form, which the page's view or
// lookup holds) and the key's meta data.
Json ExtendedApiDescription(Json entry, std::string_view credential_id, const Json& policy,
                            Json key_meta) {
  Json out = std::move(entry);
  out["APIKey"] = std::string(credential_id);
  out["PolicyData"] = platform::gotemplate::Link(policy);
  out["KeyMetaData"] = std::move(key_meta);
  return out;
}

// The developer with the member home's two maps. The maps link to values held here (the
// policies' JSON forms) and the membership map's elements link to the credential map's, so
// the maps are only valid while this lives and the credential lists no longer grow.
struct DeveloperAndAPIs {
  std::shared_ptr<const PortalDeveloper> developer;  // as this request's chain read it
  std::shared_ptr<const CatalogueView> view;           // the entries' policies
  std::vector<std::unique_ptr<const Json>> policies;   // the OAuth clients' policies
  std::unique_ptr<const Json> profile;                 // the developer's template value
  Json memberships = Json::object();  // policy id (and client id) -> entry
  Json credentials = Json::object();  // key or client id -> entries
};

// Where a membership's element is: its credential id and place in that credential's list.
struct CredentialPlace {
  std::string credential_id;
  std::size_t index = 0;
};

// Appends `item` to the credential's list and names the membership by its place (a later
// membership of the same name replaces an earlier one).
void AddCredential(DeveloperAndAPIs& out, std::map<std::string, CredentialPlace>& places,
                   std::string membership, const std::string& credential_id, Json item) {
  Json& list = out.credentials[credential_id];
  list.push_back(std::move(item));
  places.insert_or_assign(std::move(membership), CredentialPlace{credential_id, list.size() - 1});
}

// One key's membership of a catalogue entry.
struct KeyMembership {
  const std::string* key_id;
  const APIDescription* entry;
  const Json* entry_json;
  const Json* policy;  // the entry's policy in JSON form
};

Result<DeveloperAndAPIs> GetDeveloperAndAPIs(PortalContext& ctx) {
  auto fail = [] {
    PortalLog().Error("Could not get developer data");
    return std::unexpected(Error("Could not get developer data"));
  };
  if (!SignedInDeveloper(ctx)) return fail();
  DeveloperAndAPIs out;
  out.developer = ctx.UserData;

  out.view = RequestCatalogueView(ctx);
  const CatalogueView& view = *out.view;
  if (view.stored == CatalogueView::Stored::kUnreadable) {
    PortalLog().Error("Could not get catalogue data");
    return std::unexpected(Error("Could not get catalogue data"));
  }
  const APIDescriptionList& entries = view.entries;  // none without a stored catalogue

  std::vector<KeyMembership> memberships;
  for (const auto& [key_id, policy_ids] : out.developer->Keys) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const APIDescription& entry = entries[i];
      for (const auto& policy_id : policy_ids) {
        if (policy_id != entry.PolicyID) continue;
        auto policy = view.policies.find(policy_id);
        if (policy == view.policies.end()) {
          PortalLog().WithError("not found").Error("API policy not found");
          continue;
        }
        memberships.push_back({.key_id = &key_id,
                               .entry = &entry,
                               .entry_json = &view.entries_json[i],
                               .policy = &policy->second});
      }
    }
  }
  // The keys are read from the gateway all at once.
  const bool hashed = config::BorrowGlobal().HashKeys;
  std::vector<keys::KeyOptions> reads;
  reads.reserve(memberships.size());
  for (const KeyMembership& m : memberships) {
    reads.push_back({.KeyID = *m.key_id, .APIID = m.entry->APIID, .HashKeys = hashed});
  }
  std::vector<std::optional<keys::KeyData>> details = keys::GetKeyDetails(reads);
  std::map<std::string, CredentialPlace> places;  // the membership map, by place
  for (std::size_t i = 0; i < memberships.size(); ++i) {
    const KeyMembership& m = memberships[i];
    if (!details[i]) {
      PortalLog().Error("Could not get key detail");
      continue;
    }
    AddCredential(out, places, m.entry->PolicyID, *m.key_id,
                  ExtendedApiDescription(EntryOfElement(*m.entry_json), *m.key_id, *m.policy,
                                         std::move(details[i]->Data.MetaData)));
  }
  for (const auto& [policy_id, clients] : out.developer->OauthClients) {
    keys::Policy policy;
    if (auto st = PortalDBHandler{}.GetById(policy_id, policy); !st) {
      PortalLog().WithError(st.error().message).Error("Could not get policy data");
      return std::unexpected(st.error());
    }
    const Json& policy_json = *out.policies.emplace_back(
        std::make_unique<const Json>(record::ParseEncodedJson(record::ToJson(policy))));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const APIDescription& entry = entries[i];
      if (entry.PolicyID != policy_id) continue;
      for (const auto& client : clients) {
        Json named = EntryOfElement(view.entries_json[i]);
        named["name"] = entry.Name + " - " + client.AppDescription;
        AddCredential(out, places, policy_id + client.ClientID, client.ClientID,
                      ExtendedApiDescription(std::move(named), client.ClientID, policy_json,
                                             Json()));
      }
    }
  }
  // The lists are complete: their elements stay where they are from here on.
  for (const auto& [name, place] : places) {
    out.memberships[name] = platform::gotemplate::Link(out.credentials[place.credential_id][place.index]);
  }
  return out;
}

}  // namespace

void PortalHomePageHandler(PortalContext& ctx) {
  auto view = RequestOrganisationView(ctx);
  if (!view->home) {
    NotFoundText(ctx, "Home page not found");
    return;
  }
  SetSharedData(ctx, "Page", std::shared_ptr<const Json>(view, &view->home_json));
  SetData(ctx, "Title", Json(view->home->Title));
  RenderPortalPage(ctx, "indexPage", PageKeeping::kSameForAnyoneSignedOut);
}

void PortalPageHandler(PortalContext& ctx) {
  std::string slug(ctx.Param("pageSlug"));
  PortalLog().Debug("Checking: " + slug);
  Page page;
  if (!PortalDBHandler{}.GetOneBySearchParam({{"slug", slug}, {"org_id", ctx.OrgId}}, page)) {
    NotFoundText(ctx, "Page not found");
    return;
  }
  SetData(ctx, "Page", page);
  SetData(ctx, "Title", Json(page.Title));
  RenderPortalPage(ctx, page.TemplateName.empty() ? "portalPage" : page.TemplateName);
}

void PortalCatalogueHandler(PortalContext& ctx) {
  auto view = RequestCatalogueView(ctx);
  switch (view->stored) {
    case CatalogueView::Stored::kNotFound:
      RenderPortalPage(ctx, "cataloguePage");
      return;
    case CatalogueView::Stored::kUnreadable:
      NotFoundText(ctx, "API catalogue not found");
      return;
    case CatalogueView::Stored::kFound:
      break;
  }
  // The entries as the catalogue's JSON form computes them (auth type, keyless).
  static const auto page = std::make_shared<const Json>(Json{{"Title", "API Catalogue"}});
  SetSharedData(ctx, "Page", page);
  SetSharedData(ctx, "Data", std::shared_ptr<const Json>(view, &view->catalogue));
  RenderPortalPage(ctx, "cataloguePage", PageKeeping::kSameForAnyoneSignedOut);
}

void PortalDocumentationHandler(PortalContext& ctx) {
  std::string doc_id(ctx.Param("apiDocID"));
  auto doc = ReadDocumentation(doc_id);
  if (!doc) {
    NotFoundText(ctx, "API documentation not found");
    return;
  }
  SetData(ctx, "Page", *doc);
  users::OrganisationDocument org;
  if (!org.GetById(ctx.OrgId)) org = users::OrganisationDocument{};
  auto entry = GetCatalogEntryByDocId(doc_id, ctx.OrgId);
  if (!entry) {
    NotFoundText(ctx, "API catalogue not found");
    return;
  }
  std::string api_id = entry->APIID;
  bool several = false;
  if (!entry->Version.empty()) {
    keys::Policy policy;
    if (auto st = PortalDBHandler{}.GetById(entry->PolicyID, policy); !st) {
      PortalLog().Error("Policy not found: " + st.error().message);
      policy = keys::Policy{};
    }
    api_id.clear();
    if (!policy.AccessRights.empty()) api_id = policy.AccessRights.begin()->first;
    several = policy.AccessRights.size() > 1;
  }
  apis::ApiDefinition api;
  if (!api.GetApiByAPIID(ctx.OrgId, api_id)) api = apis::ApiDefinition{};
  const std::string org_hex = org.Id.Hex();
  auto address = web::GetAPIURL({.listen_path = api.APIDefinition.Proxy.ListenPath,
                                 .slug = api.APIDefinition.Slug,
                                 .domain = api.APIDefinition.Domain},
                                {.id_hex = org_hex,
                                 .owner_slug = org.OwnerSlug,
                                 .cname_enabled = org.CNAMEEnabled,
                                 .cname = org.CNAME});
  std::string base_path = address.base_path;
  if (base_path.ends_with('/')) base_path.pop_back();
  if (several) base_path.clear();
  SetData(ctx, "URL", Json(address.url));
  SetData(ctx, "Host", Json(address.host));
  SetData(ctx, "BasePath", Json(base_path));
  SetData(ctx, "AuthKeyName", Json(api.APIDefinition.Auth.AuthHeaderName));
  SetData(ctx, "UseParam", Json(api.APIDefinition.Auth.UseParam));
  if (doc->DocumentationType == "swagger") {
    RenderPortalPage(ctx, "swaggerPage");
  } else if (doc->DocumentationType == "blueprint") {
    RenderPortalPage(ctx, "bluePrintPage");
  } else if (doc->DocumentationType == "swagger_custom_url") {
    SetData(ctx, "IsURL", Json(true));
    SetData(ctx, "SwaggerURL", Json(doc->Documentation));
    RenderPortalPage(ctx, "swaggerPage");
  } else {
    NotFoundText(ctx, "API documentation format is not supported");
  }
}

void RawDocsRenderer(PortalContext& ctx) {
  std::string doc_id(ctx.Param("apiDocID"));
  auto doc = ReadDocumentation(doc_id);
  if (!doc) {
    NotFoundText(ctx, "API documentation not found");
    return;
  }
  if (!GetCatalogEntryByDocId(doc_id, ctx.OrgId)) {
    NotFoundText(ctx, "API catalogue not found");
    return;
  }
  SetData(ctx, "Page", *doc);
  RenderPortalPage(ctx, "rawTemplate");
}

void PortalDeveloperHomePageHandler(PortalContext& ctx) {
  auto found = GetDeveloperAndAPIs(ctx);
  if (!found) {
    std::string id = ctx.UserData ? ctx.UserData->Id.Hex() : std::string();
    PortalLog().Errorf("Couldn't get developer data for {}", ObjectIdHexText(id));
    NotFoundText(ctx, "Couldn't get developer data");
    return;
  }
  // The chain's template value of the same developer, when it set one, is the profile too:
  // held by `found`, linked from both.
  auto& profile = found->profile;
  if (auto chain = ctx.TemplateData.extract("UserData")) {
    profile = std::make_unique<const Json>(std::move(chain.mapped()));
    chain.mapped() = platform::gotemplate::Link(*profile);
    ctx.TemplateData.insert(std::move(chain));
  } else {
    const Json* shared = TemplateValue(ctx, "UserData");
    profile = std::make_unique<const Json>(shared ? *shared
                                                  : record::ToJsonValue(*found->developer));
  }
  SetData(ctx, "Profile", platform::gotemplate::Link(*profile));
  // The maps link to values `found` holds: it lives until the page is rendered.
  SetData(ctx, "APIS", std::move(found->memberships));
  SetData(ctx, "Keys", std::move(found->credentials));
  SetData(ctx, "OrgId", Json(ctx.OrgId));
  RenderPortalPage(ctx, "portalMemberHome");
}

void PortalCustomCSSHandler(PortalContext& ctx) {
  PortalCSS css;
  std::string body;
  if (PortalDBHandler{}.GetOneBySearchParam({{"org_id", ctx.OrgId}}, css)) body = css.PageCSS;
  ctx.Response().Header().Set("Content-Type", "text/css");
  ctx.Response().Header().Set("Cache-Control", "max-age=3600");
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(body);
}

}  // namespace orv::dashboard::portal::api
