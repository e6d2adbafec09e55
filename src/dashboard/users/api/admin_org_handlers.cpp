// The admin API's organisation routes (/admin/organisations/).
#include "config/global.hpp"
#include "dashboard/services/instrument.hpp"
#include "dashboard/users/api/common.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "dashboard/users/notices.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/request_body.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::users::api {
namespace {

auto AdminOrgHandlersLog() { return orv::log::Get().WithField("prefix", "organisations"); }

// The setting is read at the moment of each change, so switching it in the configuration affects
// the next request.
void NotifyOnChange(std::string_view command, std::string_view org_id) {
  if (config::Global()->NotifyOnChange) NotifyCluster(command, org_id);
}

}  // namespace

// Loads the whole register first and cuts the page out in memory, since the page bounds are
// computed from the total count.
void GetOrganisations(AdminContext& ctx) {
  ApiRegister reg;
  if (!reg.GetOrganisations()) return ctx.HandleError("Could not retrieve Organisations", 404);
  auto page = web::GetPageData(ctx, static_cast<std::int64_t>(reg.Organisations.size()));
  ApiRegister out;
  // The range is half open. With 12 organisations and pages of 10, page 2 runs from 10 up to 12
  // and gives two entries. Moving them out is fine because reg is not read again.
  for (auto i = page.start; i < page.end; ++i) {
    out.Organisations.push_back(std::move(reg.Organisations[i]));
  }
  out.Pages = page.pages;
  ctx.WriteJSON(record::ToJson(out));
}

void CreateOrganisation(AdminContext& ctx) {
  OrganisationDocument org;
  if (!web::ReadAndDecodeRequestBody(ctx, org, AdminOrgHandlersLog())) return;
  auto id = org.Add();
  if (!id) {
    AdminOrgHandlersLog().Error("Failed to save new Org object to DB");
    return ctx.HandleError("Failed to save new Org object to DB", 403);
  }
  // Serialised after Add, so the audit record and the log hold the id that the store gave, not one
  // from the body.
  const std::string json = record::ToJson(org);
  RecordAuditDiff(ctx, "null", json);
  AdminOrgHandlersLog().Debug(json);
  NotifyOnChange("OrgAdded", *id);
  services::Instrument().NewJob("OrganisationsAPI").Event("org_created");
  ctx.HandleExtendedOK("Org created", record::Json(*id));
}

void GetOrganisationDetail(AdminContext& ctx) {
  OrganisationDocument org;
  if (!org.GetById(ctx.Param("organisationId"))) {
    return ctx.HandleError("Could not retrieve org detail", 404);
  }
  ctx.WriteJSON(record::ToJson(org));
}

// Replaces the stored document with the body instead of merging the two: updated starts out blank,
// so a member left out of the body is stored empty. The stored copy is loaded first, so an unknown
// id answers 404 before the body is looked at.
void UpdateOrganisation(AdminContext& ctx) {
  const std::string org_id(ctx.Param("organisationId"));
  OrganisationDocument stored;
  if (!stored.GetById(org_id)) return ctx.HandleError("Could not retrieve org", 404);
  OrganisationDocument updated;
  if (!web::ReadAndDecodeRequestBody(ctx, updated, AdminOrgHandlersLog())) return;
  // The id from the path wins over an id in the body. Without this line a body could direct the
  // update at another organisation.
  updated.Id = stored.Id;
  // The API register and the developer count belong to the server (API definitions and the
  // portal keep them): an update of the organisation cannot wipe or forge them.
  updated.Apis = stored.Apis;
  updated.DeveloperCount = stored.DeveloperCount;
  if (auto st = updated.Update(); !st) {
    AdminOrgHandlersLog().Errorf("Failed to update Org object to DB: {}", st.error().message);
    return ctx.HandleError("Failed to update Org object to DB", 403);
  }
  NotifyOnChange("OrgChanged", org_id);
  // Recorded once the update has succeeded, so refused changes leave no audit entry.
  RecordAuditDiff(ctx, record::ToJson(stored), record::ToJson(updated));
  ctx.HandleOK("Org updated");
}

void DeleteOrganisation(AdminContext& ctx) {
  const std::string org_id(ctx.Param("organisationId"));
  OrganisationDocument org;
  // The lookup separates an unknown organisation, which answers 404, from a failed removal, which
  // answers 400.
  if (!org.GetById(org_id)) return ctx.HandleError("Could not retrieve org detail", 404);
  if (!org.Delete()) return ctx.HandleError("Could not delete the org", 400);
  NotifyOnChange("OrgRemoved", org_id);
  ctx.HandleOK("Org deleted");
}

}  // namespace orv::dashboard::users::api
