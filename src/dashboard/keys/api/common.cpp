/*
 * Identifies the caller, resolves the API a request names and writes JSON answers for the
 * handlers. ResolveApi takes the organisation from Caller to limit its lookup. When it fails it
 * has already answered the request, so a handler returns as soon as it gets nullopt.
 */
#include "dashboard/keys/api/common.hpp"

#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::keys::api {
namespace {

constexpr std::string_view kApiNotFound = "API Reference not found";
constexpr std::string_view kNotOwnedApi = "Attempted access to non-owned API";

}  // namespace

const users::User& Caller(const web::Context& ctx) {
  // Static because a reference to it is returned and must outlive the call.
  static const users::User kNobody;
  return ctx.Session ? ctx.Session->UserData : kNobody;
}

void WriteJson(web::Context& ctx, const std::string& json) {
  ctx.Response().Header().Set("Content-Type", "application/json");
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(json);
}

std::optional<apis::ApiDefinition> ResolveApi(APIContext& ctx, std::string_view api_id) {
  auto log = orv::log::Get().WithField("prefix", "oauth");
  apis::ApiDefinition api;
  if (!api.GetApiByID(Caller(ctx).OrgID, api_id)) {
    log.Error(kApiNotFound);
    ctx.HandleError(kApiNotFound, 400);
    return std::nullopt;
  }
  // The definition found is checked against the requested id once more before it is handed out.
  if (!api.IsKnownID(api_id)) {
    log.Error("Accessing: " + api.APIDefinition.Id.Hex());
    log.Error("Requested: " + std::string(api_id));
    log.Error(kNotOwnedApi);
    ctx.HandleError(kNotOwnedApi, 400);
    return std::nullopt;
  }
  return api;
}

}  // namespace orv::dashboard::keys::api
