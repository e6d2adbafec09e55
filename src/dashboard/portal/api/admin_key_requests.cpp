// Key requests on the portal admin API: list, read, create, edit, delete (the rejection),
// approval, and the direct grant of policies to a developer.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/portal/api/admin_generic.hpp"
#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/portal/key_request_claim.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "dashboard/portalkeys/key_request_helper.hpp"
#include "dashboard/portalkeys/process_key_request.hpp"

namespace orv::dashboard::portal::api {
namespace {

using portalkeys::KeyRequest;

// The direct grant's body; never stored.
struct AdminKeyRequest {
  std::string PolicyID;
  std::vector<std::string> ApplyPolicies;
  std::map<std::string, std::string> Fields;
  // An empty string counts as no secret, so it may accompany oauth_info.
  std::string JWTSecret;
  std::optional<KeyRequestOauthInfo> OauthInfo;
  std::string Certificate;
};
ORV_RECORD(AdminKeyRequest, (PolicyID, "policy_id"), (ApplyPolicies, "apply_policies"),
           (Fields, "fields"), (JWTSecret, "jwt_secret"), (OauthInfo, "oauth_info"),
           (Certificate, "certificate"));

// The request for a log line: its JSON form without the JWT secret.
std::string LoggedRequest(const KeyRequest& request) {
  // Works on a copy, because the caller's request must keep its secret.
  KeyRequest shown = request;
  shown.JWTSecret.clear();
  return record::ToJson(static_cast<const KeyRequestRecord&>(shown));
}

// The processing step picks both message and status, so approval and direct grant report the same
// failure alike.
void AnswerKeyRequestFailure(APIContext& ctx, const portalkeys::AdminFailure& failure) {
  ctx.HandleError(failure.message, failure.status);
}

}  // namespace

void GetKeyRequests(APIContext& ctx) {
  SearchParams search{{"org_id", AdminCaller(ctx).OrgID}};
  // Only the exact texts "true" and "false" narrow the list; approved=1 or approved=TRUE returns
  // approved and open requests together.
  if (ctx.Request().HasQuery("approved")) {
    const std::string approved = ctx.Request().Query("approved");
    if (approved == "true") search.Append("approved", true);
    if (approved == "false") search.Append("approved", false);
  }
  portalkeys::KeyRequestList requests;
  GenericListGetter(ctx, requests, search, "-date_created");
}

// The search joins the caller's organisation with the path's Id, so knowing an id is not enough to
// read another organisation's request.
void GetKeyRequest(APIContext& ctx) {
  auto request = KeyRequest::New();
  GenericItemGetter(ctx, request, OrgAndIdSearch(AdminCaller(ctx), ctx.Param("Id")));
}

void CreateKeyRequest(APIContext& ctx) {
  auto request = KeyRequest::New();
  request.OrgId = AdminCaller(ctx).OrgID;
  GenericItemInserter(ctx, request);
}

void UpdateKeyRequest(APIContext& ctx) {
  const users::User& caller = AdminCaller(ctx);
  const std::string_view id = ctx.Param("Id");
  // Stands as the earlier state when the audit log is closed here and nothing is read.
  std::string before = "null";
  if (access::AuditLogOpen()) {
    auto stored = KeyRequest::New();
    // Has to run before the update, since the old values are gone from the store afterwards. The
    // extra read is made only while the audit log is open.
    GenericItemGetter(ctx, stored, OrgAndIdSearch(caller, id), false);
    before = EncodeDocument(stored);
  }
  auto request = KeyRequest::New();
  request.OrgId = caller.OrgID;
  GenericItemUpdater(ctx, request, id);
  if (access::AuditLogOpen() && IsPathDocument(request, id)) {
    RecordAdminAudit(ctx, before, EncodeDocument(request));
  }
}

void DeleteKeyRequest(APIContext& ctx) {
  auto request = KeyRequest::New();
  // The request starts out blank and ByUser is read below, so this relies on the deleter filling
  // it with the deleted document. A false result ends the handler without a rejection event.
  if (!GenericItemDeleter(ctx, request)) return;
  const portalkeys::KeyRequestHelper helper;
  auto [developer, found] = helper.GetDeveloperIfExists(AdminCaller(ctx).OrgID, request.ByUser);
  // A developer who no longer exists gets no event, but the deletion stands.
  if (found) helper.EmitKeyRequestRejected(developer, request);
}

// Everything that can be checked without changing the store comes first: the request, its approved
// flag, the catalogue and the portal. Only then is the approval claimed and the request processed,
// so a failed check leaves no claim to release.
void PortalApproveKeyRequest(APIContext& ctx) {
  const std::string org_id = AdminCaller(ctx).OrgID;
  auto request = KeyRequest::New();
  if (!PortalDBHandler{}.GetOneBySearchParam(OrgAndIdSearch(AdminCaller(ctx), ctx.Param("Id")),
                                             request)) {
    return ctx.HandleError("Could not retrieve key request", 404);
  }
  constexpr std::string_view kAlreadyProcessed = "Key request has already been processed.";
  // A cheap early answer from the loaded copy. It cannot settle a race, because two calls may both
  // load the request while it is still open; the claim further down decides between them.
  if (request.Approved) {
    PortalAdminLog().Error("Attempt to re-approve key request detected, declining...");
    return ctx.HandleError(kAlreadyProcessed, 400);
  }
  auto catalogue = portalkeys::ApiCatalogue::New();
  if (!PortalDBHandler{}.GetOneBySearchParam({{"org_id", org_id}}, catalogue)) {
    return ctx.HandleError("Can't find API catalogue", 500);
  }
  if (!portalkeys::KeyRequestHelper{}.GetPortalIfExists(org_id)) {
    return ctx.HandleError(portalkeys::kPortalNotConfigured, 500);
  }
  // Only the approval that turns the stored request approved goes on to make credentials.
  if (!ClaimKeyRequestApproval(request.Id, org_id)) {
    // Reached although the flag was clear when loaded, for example when another call claimed the
    // request in between. The loser gets the same answer as a late repeat.
    PortalAdminLog().Error("Attempt to re-approve key request detected, declining...");
    return ctx.HandleError(kAlreadyProcessed, 400);
  }
  auto processed = portalkeys::processKeyRequest(request, org_id);
  if (!processed) {
    // Gives the claim back before answering. Left in place, it would make the next attempt end in
    // the "already been processed" error although processing had failed.
    ReleaseKeyRequestApproval(request.Id, org_id);
    PortalAdminLog()
        .WithField("request", LoggedRequest(request))
        .Error("Could not process key request");
    return AnswerKeyRequestFailure(ctx, processed.error());
  }
  ctx.WriteJSON(processed->MarshalJSON());
}

// Builds a key request in memory and passes it to the same processing as an approval. There is no
// stored request to claim, hence no claim or release here.
void CreatePortalDeveloperSubscription(APIContext& ctx) {
  AdminKeyRequest body;
  auto parsed = record::ParseJson(ctx.Request().body);
  // A parse error is turned into a Status, so bad JSON and wrongly typed fields share the one
  // failure branch below.
  Status decoded =
      parsed ? record::FromJsonValue(*parsed, body) : Status(std::unexpected(parsed.error()));
  // The order matters: parsed may be dereferenced only once decoded has succeeded, which implies
  // that parsing did. The object test also refuses valid JSON of another kind, such as an array.
  if (!decoded || !parsed->is_object()) {
    PortalAdminLog()
        .WithError(decoded ? "the body is no object" : decoded.error().message)
        .Error("Unmarshalling request body failed, malformed");
    return ctx.HandleError("Admin key request body malformed", 400);
  }
  if (!body.JWTSecret.empty() && body.OauthInfo) {
    return ctx.HandleError("Admin key request cannot be OAuth and JWT at the same time", 400);
  }
  const std::string org_id = AdminCaller(ctx).OrgID;
  auto request = KeyRequest::New();
  request.OrgId = org_id;
  // A single policy_id takes precedence over the list: policy_id "a" with apply_policies ["b","c"]
  // grants only "a". Without policy_id the list is used as sent.
  request.ApplyPolicies =
      body.PolicyID.empty() ? body.ApplyPolicies : std::vector<std::string>{body.PolicyID};
  // The developer is taken from the path; the body has no field for one.
  request.ByUser = std::string(ctx.Param("Id"));
  request.Fields = body.Fields;
  request.DateCreated = record::Time::Now();
  request.Version = "v2";
  request.JWTSecret = body.JWTSecret;
  request.OauthInfo = body.OauthInfo;
  request.Certificate = body.Certificate;

  auto processed = portalkeys::processKeyRequest(request, org_id);
  if (!processed) {
    PortalAdminLog()
        .WithField("request", LoggedRequest(request))
        .Error("Could not process admin key request");
    return AnswerKeyRequestFailure(ctx, processed.error());
  }
  // Marshalled once so that the audit entry and the answer are built from the same text.
  const std::string json = processed->MarshalJSON();
  RecordAdminAudit(ctx, "null", json);  // "RawKey" is hidden like a password
  ctx.WriteJSON(json);
}

}  // namespace orv::dashboard::portal::api
