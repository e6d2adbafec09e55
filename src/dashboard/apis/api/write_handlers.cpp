// Create, update and delete of stored API definitions, and the route reload of the admin API.
#include <algorithm>

#include "config/global.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/hook_expansion.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/users/notices.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/org_ownership.hpp"
#include "dashboard/web/request_body.hpp"
#include "dashboard/web/routes.hpp"
#include "dashboard/web/user_session.hpp"
#include "gatewaylib/apidef/definition_limits.hpp"
#include "gatewaylib/apidef/listen_path.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_member.hpp"

namespace orv::dashboard::apis::api {
namespace {

constexpr std::string_view kRegistryFailed =
    "Created API entry, but failed to update API Registry.";

auto WriteHandlersLog() { return orv::log::Get().WithField("prefix", "apis"); }

// Steps 2 to 4 of reading a definition from a body: the raw "api_definition" member, its
// schema check, and the whole body decoded. Answers the first two failures itself; a body that
// does not decode is the caller's to answer (nullopt with the error).
struct ReadDefinition {
  bool answered = false;
  std::optional<ApiDefinition> api;
  Error decode_error;
};

ReadDefinition ReadDefinitionFromBody(web::Context& ctx) {
  ReadDefinition out;
  const std::string& body = ctx.Request().body;
  auto raw = record::RawMemberText(body, "api_definition");
  if (!raw) {
    ctx.HandleError("API object validation failed: 'api_definition' object is required", 400);
    out.answered = true;
    return out;
  }
  if (auto within = gatewaylib::apidef::CheckDefinitionLimits(*raw); !within) {
    ctx.HandleError(within.error().message, 400);
    out.answered = true;
    return out;
  }
  if (!ValidateAPIObject(ctx, *raw)) {
    out.answered = true;
    return out;
  }
  ApiDefinition api;
  if (auto decoded = record::FromJson(body, api); !decoded) {
    out.decode_error = decoded.error();
    return out;
  }
  out.api = std::move(api);
  return out;
}

// The switches that created and updated definitions share.
void ApplyDefaults(apidef::APIDefinition& def) {
  auto conf = config::Global();
  if (conf->ForceApiDefaults) def.Proxy.StripListenPath = true;
  if (def.EnableDetailedRecording && conf->UI.Cloud) def.EnableDetailedRecording = false;
}

// The webhook references become the API's event handlers. A failed lookup leaves the
// definition as sent; the API is stored all the same.
void ExpandHooks(ApiDefinition& api) {
  auto& def = api.APIDefinition;
  if (auto expanded = ExpandHookReferences(api.HookReferences, def.EventHandlers, def.OrgID);
      !expanded) {
    WriteHandlersLog()
        .WithError(expanded.error().message)
        .Error("Could not expand the webhook references");
  }
}

// A definition the store refuses as it stands (a key of its "config_data" with a "." or a
// leading "$", say) is the caller's to mend: 400 with what is wrong. True when answered.
bool AnsweredUnstorable(APIContext& ctx, const Error& error) {
  if (!error.Is(ErrorKind::kInvalidArgument)) return false;
  WriteHandlersLog().WithError(error.message).Error("API definition refused by the store");
  ctx.HandleError("API object validation failed: " + error.message, 400);
  return true;
}

void NotifyGateways(std::string_view command, std::string_view payload) {
  if (config::Global()->NotifyOnChange) users::NotifyCluster(command, payload);
}

}  // namespace

void AddAPI(APIContext& ctx) {
  auto read = ReadDefinitionFromBody(ctx);
  if (read.answered) return;
  if (!read.api) return web::AnswerMalformedBody(ctx, WriteHandlersLog(), read.decode_error, 403);
  ApiDefinition& api = *read.api;
  auto& def = api.APIDefinition;
  def.OrgID = web::CallerOrgID(ctx);
  if (ctx.Session) {
    if (auto owned = IsAPIOwner(ctx.Session->UserData, "", &api); !owned) {
      WriteHandlersLog().Error(owned.error().message);
      return ctx.HandleError(owned.error().message, 403);
    }
  }
  // One new api id, also with "generate_id": the default listen path names the stored one.
  api.GenerateAPIID();
  def.Proxy.ListenPath =
      apidef::DefaultListenPath(def.APIID, def.Proxy.ListenPath, config::Global()->HideListenPath,
                                apidef::EmptyListenPath::kApiId);
  ApplyDefaults(def);
  if (auto unique = CheckAPISlugsForDupes(ctx, def); !unique) {
    WriteHandlersLog().Error(unique.error().message);
    return ctx.HandleError(unique.error().message, 403);
  }
  ExpandHooks(api);
  def.Slug = CleanSlug(def.Slug);

  auto added = api.Add(false);
  if (!added && AnsweredUnstorable(ctx, added.error())) return;
  if (!added) {
    WriteHandlersLog().Error("Failed to save new Org object to DB");
    return ctx.HandleError("Failed to save new Org object to DB", 403);
  }
  if (!UpdateAPIRegisterWithAPIDefinition(ctx, def)) {
    WriteHandlersLog().Error("Failed to update register!");
    return ctx.HandleError(kRegistryFailed, 403);
  }
  if (WriteHandlersLog().Enabled(orv::log::Level::Debug)) {
    WriteHandlersLog().Debug("Created API: " + api.RedactedForLog().MarshalJSON());
  }
  NotifyGateways("ApiUpdated", def.APIID);
  // The pointer form encodes nothing while auditing is off.
  access::PutAuditDiffToReqCtx(ctx, static_cast<const ApiDefinition*>(nullptr), &api);
  ctx.HandleExtendedOK("API created", *added);
}

void UpdateAPIDetail(APIContext& ctx) {
  ApiDefinition stored;
  if (!stored.GetApiByID(web::CallerOrgID(ctx), ctx.Param("apiId"))) {
    return ctx.HandleError("api definition does not exist", 404);
  }
  auto read = ReadDefinitionFromBody(ctx);
  if (read.answered) return;
  if (!read.api) {
    WriteHandlersLog().Error("Couldn't unmarshal API data: " + read.decode_error.message);
    return ctx.HandleError("Couldn't unmarshal API data", 500);
  }
  ApiDefinition& api = *read.api;
  auto& def = api.APIDefinition;
  const auto& old = stored.APIDefinition;
  if (def.OrgID.empty()) {
    return ctx.HandleError("API object validation failed: 'org_id' is required", 400);
  }
  if (const auto org = web::CallerOrgID(ctx); !org.empty()) def.OrgID = org;
  if (!def.Id.Valid()) {
    def.Id = old.Id;
  } else if (def.Id != old.Id) {
    return ctx.HandleError("Invalid `id` value", 400);
  }
  // An API keeps its public id for good: keys, policies and the gateways know it by that.
  if (def.APIID.empty()) {
    def.APIID = old.APIID;
  } else if (def.APIID != old.APIID) {
    return ctx.HandleError("Invalid `api_id` value", 400);
  }
  def.Proxy.ListenPath =
      apidef::DefaultListenPath(def.APIID, def.Proxy.ListenPath, config::Global()->HideListenPath,
                                apidef::EmptyListenPath::kStaysEmpty);
  if (config::Global()->ForceApiDefaults) def.OrgID = old.OrgID;
  ApplyDefaults(def);
  if (auto unique = CheckAPISlugsForDupes(ctx, def); !unique) {
    WriteHandlersLog().Error(unique.error().message);
    return ctx.HandleError(unique.error().message, 403);
  }
  ExpandHooks(api);
  def.Slug = CleanSlug(def.Slug);

  if (auto updated = api.Update(); !updated) {
    if (AnsweredUnstorable(ctx, updated.error())) return;
    WriteHandlersLog().Error("Failed to update Org object to DB");
    return ctx.HandleError("Failed to update Org object to DB", 403);
  }
  if (!UpdateAPIRegisterWithAPIDefinition(ctx, def)) {
    WriteHandlersLog().Error("Failed to update register!");
    return ctx.HandleError(kRegistryFailed, 403);
  }
  NotifyGateways("ApiUpdated", def.APIID);
  if (api.HookReferences.IsNull()) api.HookReferences.MarkSet();
  // Both sides of the difference in the stored form.
  stored.APIDefinition.EncodeForDB();
  access::PutAuditDiffToReqCtx(ctx, &stored, &api);
  ctx.HandleOK("Api updated");
}

void RemoveAPI(APIContext& ctx) {
  ApiDefinition api;
  const std::string org_id(web::CallerOrgID(ctx));
  if (!api.GetApiByID(org_id, ctx.Param("apiId"))) {
    return ctx.HandleError("Could not retrieve API detail", 404);
  }
  if (!api.Delete()) return ctx.HandleError("Could not delete the API", 400);
  if (!org_id.empty()) {
    users::OrganisationDocument org;
    if (auto found = org.GetById(org_id); !found) {
      WriteHandlersLog().Error("Couldn't retrieve organisation data to update Registry: " +
                               found.error().message);
      return ctx.HandleError("Couldn't retrieve organisation data to update Registry", 400);
    }
    const bool registered = std::ranges::any_of(org.Apis, [&](const users::ApiDocument& entry) {
      return entry.APIID == api.APIDefinition.APIID;
    });
    if (!registered) WriteHandlersLog().Info("API Reference not found... ignoring");
    WriteHandlersLog().Info("Removing API from registry...");
    if (auto saved = org.UnregisterApi(api.APIDefinition.APIID); !saved) {
      WriteHandlersLog().Error("Couldn't update organisation data to update Registry: " +
                               saved.error().message);
      return ctx.HandleError("Couldn't update organisation data to update Registry", 400);
    }
  }
  NotifyGateways("ApiRemoved", org_id.empty() ? api.APIDefinition.APIID : org_id);
  ctx.HandleOK("API deleted");
}

void ReloadURLs(AdminContext& ctx) {
  web::GenerateRoutes();
  ctx.WriteJSON(R"({"status":"ok"})");
}

}  // namespace orv::dashboard::apis::api
