// The two lists of API names and versions that the web client offers as analytics filters:
// every version of the organisation's definitions, and the definitions of the organisations'
// API registers with their versions and authentication type.
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/org_ownership.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::apis::api {
namespace {

auto VersionHandlersLog() { return orv::log::Get().WithField("prefix", "apis"); }

constexpr std::string_view kRegisteredFailed = "Could not retrieve registered versions";

struct ApiDocumentWithVersions {
  std::string ApiHumanName;
  std::string APIID;
  std::vector<std::string> Versions;
  std::string AuthType;
};
ORV_RECORD(ApiDocumentWithVersions, (ApiHumanName, "api_human_name"), (APIID, "api_id"),
           (Versions, "versions", NullWhenEmpty()), (AuthType, "auth_type"));

struct ApiList {
  std::vector<ApiDocumentWithVersions> Versions;
};
ORV_RECORD(ApiList, (Versions, "versions", NullWhenEmpty()));

// The caller's definitions (all organisations' for a caller without one), keyless ones left
// out when `closed`; only those the caller may act on. Empty after a logged failure.
std::vector<ApiDefinition> CallerDefinitions(const users::User& caller, bool closed) {
  ApiDefinitions apis;
  Status read =
      closed ? apis.GetClosedApis(caller) : apis.GetOrgApis(&caller, caller.OrgID, "", "");
  if (!read) {
    VersionHandlersLog().Error("Could not get API Defintitions for Org");
    return {};
  }
  return std::move(apis.Apis);
}

// One entry per definition and register entry of the organisation naming the same API.
void AppendRegisteredVersions(const users::OrganisationDocument& org,
                              const std::vector<ApiDefinition>& definitions, ApiList& list) {
  for (const auto& api : definitions) {
    const auto& id = api.APIDefinition.APIID;
    for (const auto& entry : org.Apis) {
      if (entry.APIID != id) continue;
      ApiDocumentWithVersions item{entry.ApiHumanName, id, {}, api.GetAuthType()};
      for (const auto& version : api.versions()) {
        VersionHandlersLog().Debug("GENERATING VERSIONS");
        item.Versions.push_back(version.Name);
      }
      list.Versions.push_back(std::move(item));
    }
  }
}

}  // namespace

void GetApiNamesAndVersions(APIContext& ctx) {
  ApiVersionModel model;
  if (!model.GetVersions(web::CallerOrgID(ctx))) {
    return ctx.HandleError("Could not retrieve versions", 400);
  }
  ctx.WriteJSON(record::ToJson(model));
}

void GetRegisteredApiNamesAndVersions(APIContext& ctx) {
  if (!ctx.Session) return ctx.HandleError(kRegisteredFailed, 400);
  const users::User& caller = ctx.Session->UserData;
  const bool closed = !ctx.Request().FormValue("closed").empty();

  std::vector<users::OrganisationDocument> orgs(1);
  if (!caller.OrgID.empty()) {
    if (!orgs[0].GetById(caller.OrgID)) return ctx.HandleError(kRegisteredFailed, 400);
  } else {
    users::ApiRegister all;
    if (!all.GetOrganisations()) return ctx.HandleError(kRegisteredFailed, 400);
    orgs = std::move(all.Organisations);
  }
  // The definitions are the caller's whichever organisation is listed: read them once.
  ApiList list;
  if (!orgs.empty()) {
    const auto definitions = CallerDefinitions(caller, closed);
    for (const auto& org : orgs) AppendRegisteredVersions(org, definitions, list);
  }
  ctx.WriteJSON(record::ToJson(list));
}

}  // namespace orv::dashboard::apis::api
