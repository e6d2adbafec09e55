// The portal's configuration, menus, styles, pages and API catalogue on the admin API.
#include "dashboard/portal/api/admin_generic.hpp"
#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/portal/catalogue_merge.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portalkeys/catalogue.hpp"

namespace orv::dashboard::portal::api {
namespace {

// Scopes a read to the caller's own organisation, taken from the signed-in admin and not from the
// request.
SearchParams CallerOrgSearch(const APIContext& ctx) {
  return SearchParams{{"org_id", AdminCaller(ctx).OrgID}};
}

// Reads the stored document for the audit record when the audit log is open; "null" otherwise
// or when there is none.
template <Stored T>
std::string AuditPictureBefore(APIContext& ctx, const SearchParams& search) {
  // Skips the database read when no audit record will be written.
  if (!access::AuditLogOpen()) return "null";
  T before{};
  GenericItemGetter(ctx, before, search, false);  // nothing found: an empty document
  return EncodeDocument(before);
}

// The PUT of a document read by `search` for its audit record: the prepared document is
// decoded from the body and replaces the stored one; the audit record pairs the two whatever
// the outcome.
template <SecuredStored T>
void UpdateWithAudit(APIContext& ctx, T prepared, const SearchParams& search,
                     std::optional<std::string_view> path_id = {}) {
  // This has to be read before the updater runs, or the record would show the new document on both
  // sides.
  const std::string before = AuditPictureBefore<T>(ctx, search);
  GenericItemUpdater(ctx, prepared, path_id);
  // The outcome of the update is not looked at, but a document that is not the one named in the
  // path is left out of the audit log.
  if (access::AuditLogOpen() && IsPathDocument(prepared, path_id)) {
    RecordAdminAudit(ctx, before, EncodeDocument(prepared));
  }
}

// Presets the organisation on an empty document before the body is decoded. It is a starting
// value, not a guarantee: UpdatePortalCatalogue checks the ownership again after decoding.
template <SecuredStored T>
T OfCallerOrg(const APIContext& ctx, T doc) {
  doc.SetOrgId(AdminCaller(ctx).OrgID);
  return doc;
}

}  // namespace

// ---- configuration -------------------------------------------------------------------------

void GetPortalConfig(APIContext& ctx) {
  auto config = PortalModelPortalConfig::New();
  GenericItemGetter(ctx, config, CallerOrgSearch(ctx));
}

void UpdatePortalConfig(APIContext& ctx) {
  // Prepared empty: the body carries the organisation and the document's id.
  UpdateWithAudit(ctx, PortalModelPortalConfig::New(), CallerOrgSearch(ctx));
}

void CreateNewPortalConfig(APIContext& ctx) {
  auto config = OfCallerOrg(ctx, PortalModelPortalConfig::New());
  GenericItemInserter(ctx, config);
}

// ---- menus ---------------------------------------------------------------------------------

void GetPortalMenus(APIContext& ctx) {
  auto menus = Menus::New();
  GenericItemGetter(ctx, menus, CallerOrgSearch(ctx));
}

void UpdatePortalMenus(APIContext& ctx) {
  UpdateWithAudit(ctx, Menus::New(), CallerOrgSearch(ctx));
}

void CreateNewPortalMenu(APIContext& ctx) {
  auto menus = OfCallerOrg(ctx, Menus::New());
  // Set before the insert, so a new menu starts out active.
  menus.IsActive = true;
  GenericItemInserter(ctx, menus);
}

// ---- styles --------------------------------------------------------------------------------

void GetPortalCSS(APIContext& ctx) {
  auto css = PortalCSS::New();
  GenericItemGetter(ctx, css, CallerOrgSearch(ctx));
}

void UpdatePortalCSS(APIContext& ctx) {
  UpdateWithAudit(ctx, OfCallerOrg(ctx, PortalCSS::New()), CallerOrgSearch(ctx));
}

void CreatePortalCSS(APIContext& ctx) {
  auto css = OfCallerOrg(ctx, PortalCSS::New());
  GenericItemInserter(ctx, css);
}

// ---- pages ---------------------------------------------------------------------------------

void GetPortalPages(APIContext& ctx) {
  PageList pages;
  GenericListGetter(ctx, pages, CallerOrgSearch(ctx));
}

void CreatePortalPage(APIContext& ctx) {
  auto page = OfCallerOrg(ctx, Page::New());
  GenericItemInserter(ctx, page);
}

void GetPortalPage(APIContext& ctx) {
  auto page = Page::New();
  // Searching by organisation and id together means that another organisation's page is not found,
  // even with its correct id.
  GenericItemGetter(ctx, page, OrgAndIdSearch(AdminCaller(ctx), ctx.Param("Id")));
}

void UpdatePortalPage(APIContext& ctx) {
  const std::string_view id = ctx.Param("Id");
  // The id serves twice: in the search for the earlier version, and as the path id that the
  // updater and the audit check receive.
  UpdateWithAudit(ctx, OfCallerOrg(ctx, Page::New()), OrgAndIdSearch(AdminCaller(ctx), id), id);
}

void DeletePortalPage(APIContext& ctx) {
  auto page = Page::New();
  GenericItemDeleter(ctx, page);
}

// ---- catalogue -----------------------------------------------------------------------------

void GetPortalCatalogue(APIContext& ctx) {
  auto catalogue = portalkeys::ApiCatalogue::New();
  // Passing false leaves the answer to this handler, because the entries must be filtered for the
  // caller before anything is written.
  if (!GenericItemGetter(ctx, catalogue, CallerOrgSearch(ctx), false)) {
    return ctx.HandleError(kFailureCreatingData, 500);
  }
  catalogue.APIS = portalkeys::FilterCatalogueEntries(catalogue.APIS, AdminCaller(ctx));
  ctx.WriteJSON(catalogue.MarshalJSON());
}

void CreateNewPortalCatalogue(APIContext& ctx) {
  auto catalogue = OfCallerOrg(ctx, portalkeys::ApiCatalogue::New());
  GenericItemInserter(ctx, catalogue);
}

// Does not go through UpdateWithAudit, because the caller may see only part of the catalogue and a
// plain replacement would drop the entries hidden from them. The steps are: decode, check
// ownership, validate, merge with the stored entries, save, then audit.
void UpdatePortalCatalogue(APIContext& ctx) {
  const users::User& caller = AdminCaller(ctx);
  auto sent = OfCallerOrg(ctx, portalkeys::ApiCatalogue::New());
  auto body = ParseAdminBody(ctx);
  if (!body) return;
  if (auto decoded = DecodeDocument(*body, sent); !decoded) {
    return AnswerMalformedAdminBody(ctx, decoded.error());
  }
  // Checked after decoding, since the body can name an organisation that differs from the preset
  // one.
  if (!OwnedByCallerOrg(caller, sent)) return ctx.HandleError(kNotOwnedByOrganisation, 403);
  // The id in the body is checked as well: it could belong to another organisation's stored
  // catalogue even when the body claims the caller's. An id that finds nothing passes.
  if (portalkeys::ApiCatalogue named{};
      PortalDBHandler{}.GetById(ObjectId(sent.GetId()).Hex(), named) &&
      !OwnedByCallerOrg(caller, named)) {
    return ctx.HandleError(kNotOwnedByOrganisation, 403);
  }
  if (auto valid = sent.validate(); !valid) return ctx.HandleError(valid.error().message, 400);

  auto stored = portalkeys::ApiCatalogue::New();
  if (!GenericItemGetter(ctx, stored, CallerOrgSearch(ctx), false)) {
    return ctx.HandleError(kFailureCreatingData, 500);
  }
  const std::string before = EncodeDocument(stored);
  // The merge needs the visible entries to tell a removal from an omission: with A, B and C stored
  // and only A and B visible, a body with just A says something about B but nothing about C.
  const auto visible = portalkeys::FilterCatalogueEntries(stored.APIS, caller);
  auto saved = sent;
  // A body without an id takes over the stored catalogue's, so that the update addresses the
  // existing document.
  if (saved.Id == ObjectId{}) saved.Id = stored.Id;
  saved.APIS = MergeCatalogueEntries(stored.APIS, visible, sent.APIS);
  // Must follow the merge, because the entries have changed since they were decoded.
  saved.CalculateFields();
  if (!PortalDBHandler{}.Update(saved)) return ctx.HandleError(kFailureSavingData, 500);
  // Unlike in UpdateWithAudit, a failed save has already returned here, so only saved changes are
  // recorded.
  RecordAdminAudit(ctx, before, EncodeDocument(saved));
  ctx.HandleOK(kDataUpdated);
}

}  // namespace orv::dashboard::portal::api
