// The management API's OAuth clients of one API: list, read, create, update and delete, each
// through the gateways, guarded by the API's organisation and the client's policy.
#include "config/global.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/keys/api/oauth_certs_handlers.hpp"
#include "dashboard/keys/oauth_clients.hpp"
#include "dashboard/keys/oauth_policy.hpp"
#include "dashboard/keys/redirect_uris.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/web/api_model.hpp"
#include "dashboard/web/request_body.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::keys::api {
namespace {

constexpr std::string_view kAppRequestSchema = "./schemas/oauth_app_request.json";
// Also the answer when a delete fails at the gateways, not only when a read does.
constexpr std::string_view kNoAppDetail = "Could not retrieve app detail";
constexpr std::string_view kAppMarshalFailed = "Failed to unmarshal app data from Orv API";

orv::log::Entry OauthHandlersLog() { return orv::log::Get().WithField("prefix", "oauth"); }

// Checks a create or update body against the schema; answers 400 when it fails.
bool ValidateAppRequest(APIContext& ctx, std::string_view body) {
  auto check = web::ApiModel{std::string(kAppRequestSchema)}.IsJsonValid(body);
  if (check.valid) return true;
  // The error list separates a body that breaks schema rules, whose texts are passed on to the
  // client, from one that gave no details at all.
  if (!check.errors.empty()) {
    ctx.HandleValidationError("OAuth App  object validation failed.", 400,
                              web::ErrorTexts(check.errors));
  } else {
    ctx.HandleError("OAuth App object validation failed, most likely malformed input", 400);
  }
  return false;
}

// Re-files an updated client in its portal developer's record; failures are logged only.
void SyncDeveloperAfterUpdate(const OAuthClient& client, const std::string& previous_policy) {
  auto developer_id = DeveloperIdOf(client);
  // A client without a developer id has no portal record to keep in step, so this is a normal end
  // and nothing is logged.
  if (!developer_id) return;
  auto log = OauthHandlersLog().WithField("developerID", *developer_id);
  portal::PortalDeveloper developer = portal::PortalDeveloper::New();
  if (!developer.GetById(*developer_id)) {
    return log.Error("Could not get developer while updating oauth-client");
  }
  // Both policy ids are passed because the update may have moved the client: going from policy
  // "p1" to "p2", the record needs the old id as well as the new one. When the policy did not
  // change the two are equal.
  developer.UpdateOauthClient({.ClientID = client.ClientID,
                               .ClientSecret = client.ClientSecret,
                               .ClientRedirectURI = client.ClientRedirectURI},
                              client.PolicyID, previous_policy);
  // The gateways have already taken the change by now, so a failed store is not rolled back and
  // the caller still gets a success.
  if (auto stored = portal::PortalDBHandler{}.Update(developer); !stored) {
    log.WithError(stored.error().message)
        .Error("Could not update app in developer's list while updating oauth-client");
  }
}

// Takes the client out of its portal developer's record. Like the update counterpart it gives no
// result: the client is already gone from the gateways, and a failure here is logged without
// changing the answer.
void SyncDeveloperAfterDelete(const OAuthClient& client) {
  auto developer_id = DeveloperIdOf(client);
  if (!developer_id) return;
  auto log = OauthHandlersLog().WithField("developerID", *developer_id);
  portal::PortalDeveloper developer = portal::PortalDeveloper::New();
  if (!developer.GetById(*developer_id)) {
    return log.Error("Could not get developer while deleting oauth-client");
  }
  // `client` is the copy read before the delete, which is why its policy id is still at hand.
  developer.RemoveOauthClient(client.ClientID, client.PolicyID);
  if (auto stored = portal::PortalDBHandler{}.Update(developer); !stored) {
    log.WithError(stored.error().message)
        .Error("Could not remove app from developer's list while deleting oauth-client");
  }
}

// A client's policy must be one of the caller's organisation that grants the API. The
// request is then made for the API the path names, which the checks are about.
bool CheckClientPolicy(APIContext& ctx, NewClientRequest& request, const apis::ApiDefinition& api) {
  const std::string& api_id = api.APIDefinition.APIID;
  // A policy is optional. Without one the lookup and the grant check are skipped, but the API id
  // below is still set.
  if (!request.PolicyID.empty()) {
    auto policy = FindOrgPolicy(request.PolicyID, Caller(ctx).OrgID);
    if (!policy) {
      OauthHandlersLog().Error(policy.error().message);
      ctx.HandleError("Could not retrieve policy details", 500);
      return false;
    }
    // Access rights are looked up by API id, so the policy must list this very API; rights to
    // other APIs of the organisation do not help.
    if (!policy->AccessRights.contains(api_id)) {
      OauthHandlersLog().Errorf(
          "Cannot create an OAuth client for API({}) with Policy ({}) as it doesn't have access "
          "to the API",
          api.APIDefinition.Id.Hex(), policy->MID.Hex());
      ctx.HandleError(
          "Policy cannot be used to create a client for an API it doesn't have access to", 400);
      return false;
    }
  }
  // Replaces any API id in the body. A request on the path of API "a" whose body says "b" goes to
  // the gateways for "a", the API that was resolved and checked. This must therefore run before
  // the request is sent.
  request.APIID = api_id;
  return true;
}

}  // namespace

// As in the other handlers here, ResolveApi comes first and answers by itself when it gives
// nothing, so the handler just returns. The gateways are then asked with the id of the resolved
// definition, not with the raw path value.
void GetAppList(APIContext& ctx) {
  auto api = ResolveApi(ctx, ctx.Param("apiId"));
  if (!api) return;
  OAuthApps apps;
  if (!GetApps(apps, api->APIDefinition.APIID)) {
    return ctx.HandleError("Could not retrieve apps list", 404);
  }
  // The gateways list the clients of the API; this narrows the list to what the caller may see,
  // and must come before the response is written.
  Filter(apps, Caller(ctx));
  apps.Pages = 0;
  WriteJson(ctx, record::ToJson(apps));
}

void GetAppDetail(APIContext& ctx) {
  auto api = ResolveApi(ctx, ctx.Param("apiId"));
  if (!api) return;
  OAuthClient client;
  // The client has to be read before its ownership can be judged, so an unknown client answers 404
  // and one that belongs to somebody else 403.
  if (!GetApp(client, api->APIDefinition.APIID, ctx.Param("appId"))) {
    return ctx.HandleError(kNoAppDetail, 404);
  }
  if (!IsOwnedBy(client, Caller(ctx))) return ctx.HandleError(kNoAccess, 403);
  WriteJson(ctx, record::ToJson(client));
}

// Creates a client once the body, its redirect URIs and its policy have passed. The order matters:
// the policy check rewrites the decoded request, so it follows decoding and comes right before the
// gateway call.
void CreateNewClientApp(APIContext& ctx) {
  auto api = ResolveApi(ctx, ctx.Param("apiId"));
  if (!api) return;
  const std::string& body = ctx.Request().body;
  if (!ValidateAppRequest(ctx, body)) return;
  NewClientRequest request;
  if (!web::ReadAndDecodeRequestBody(ctx, request, OauthHandlersLog())) return;
  // The configured separator shapes the URIs into the form the gateways take, and the converted
  // value replaces the one from the body. A refused URI ends the request with 400 before anything
  // is created.
  auto uris = RedirectUrisForGateway(request.ClientRedirectURI,
                                     config::BorrowGlobal().OauthRedirectUriSeparator);
  if (!uris) return ctx.HandleError(uris.error().message, 400);
  request.ClientRedirectURI = std::move(*uris);

  if (!CheckClientPolicy(ctx, request, *api)) return;

  OAuthClient created;
  if (!CreateApp(created, request)) return ctx.HandleError("Could not create new app", 400);
  std::string json = record::ToJson(created);
  // JSON null stands for the state before creation; the response reuses the same text as the new
  // state.
  access::PutAuditDiffToReqCtx(ctx, "null", json);
  WriteJson(ctx, json);
}

// Changes a client in the gateways first and in the developer's record second. The body is
// validated and decoded before any client is read, so a bad body is answered without asking the
// gateways for the client.
void UpdateApp(APIContext& ctx) {
  auto api = ResolveApi(ctx, ctx.Param("apiId"));
  if (!api) return;
  const std::string& body = ctx.Request().body;
  if (!ValidateAppRequest(ctx, body)) return;
  NewClientRequest request;
  if (auto decoded = record::FromJson(body, request); !decoded) {
    OauthHandlersLog().WithError(decoded.error().message).Error("Could not ummarshal request body");
    return ctx.HandleError("Failed to unmarshal request body", 500);
  }
  if (auto checked = CheckRedirectUris(request.ClientRedirectURI); !checked) {
    return ctx.HandleError(checked.error().message, 400);
  }
  const std::string& api_id = api->APIDefinition.APIID;
  const std::string app_id(ctx.Param("appId"));
  // The current client serves three purposes: the ownership check, the previous policy for the
  // developer's record, and the old side of the audit diff. It must be read before the update.
  OAuthClient current;
  if (!GetApp(current, api_id, app_id)) return ctx.HandleError(kNoAppDetail, 404);
  if (!IsOwnedBy(current, Caller(ctx))) return ctx.HandleError(kNoAccess, 403);

  // A client may be moved to another policy only if that policy passes the checks of one
  // given at creation.
  if (!CheckClientPolicy(ctx, request, *api)) return;

  const std::string previous_policy = current.PolicyID;
  OAuthClient updated;
  // The qualifier is needed: the plain name would find this handler's own scope first, while the
  // gateway call of the same name lives in the enclosing namespace.
  if (!keys::UpdateApp(updated, api_id, app_id, request)) {
    return ctx.HandleError("Could not update app", 400);
  }
  // Runs only after the gateways accepted the update, so the portal record never gets ahead of
  // them. It uses the client they returned, not the request.
  SyncDeveloperAfterUpdate(updated, previous_policy);
  std::string json = record::ToJson(updated);
  access::PutAuditDiffToReqCtx(ctx, record::ToJson(current), json);
  WriteJson(ctx, json);
}

void DeleteApp(APIContext& ctx) {
  auto api = ResolveApi(ctx, ctx.Param("apiId"));
  if (!api) return;
  const std::string& api_id = api->APIDefinition.APIID;
  // Read before deleting, for the ownership check and because the developer's record is cleaned
  // with the client's ids afterwards.
  OAuthClient client;
  if (!GetApp(client, api_id, ctx.Param("appId"))) return ctx.HandleError(kNoAppDetail, 404);
  if (!IsOwnedBy(client, Caller(ctx))) return ctx.HandleError(kNoAccess, 403);
  // On failure the developer's record stays untouched, so it still lists a client that was not
  // deleted.
  if (!keys::DeleteApp(api_id, ctx.Param("appId"))) return ctx.HandleError(kNoAppDetail, 404);
  SyncDeveloperAfterDelete(client);
  ctx.HandleOK("OAuth Client deleted succesfully");
}

}  // namespace orv::dashboard::keys::api
