// Tokens of OAuth clients: the lists on one API and on every API, and the revocation of one
// token or of every token of a client, each announced as an internal event.
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/keys/api/oauth_certs_handlers.hpp"
#include "dashboard/keys/oauth_clients.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "gatewaylib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "lib/secure/secure.hpp"

namespace orv::dashboard::keys::api {
namespace {

constexpr std::string_view kNoAccess = "You don't have access to this";
constexpr std::string_view kClientNotFound = "oauth client not found";

gatewaylib::log::Entry Log() { return gatewaylib::log::Get().WithField("prefix", "oauth"); }

// Decodes a revocation body; answers 500 when it is not one.
template <class T>
bool DecodeRevocation(APIContext& ctx, T& into) {
  if (auto decoded = record::FromJson(ctx.Request().body, into); !decoded) {
    Log().WithError(decoded.error().message).Error("Could not unmarshal request body");
    ctx.HandleError("Failed to unmarshal request body", 500);
    return false;
  }
  return true;
}

void LogClientNotOnApi(std::string_view app_id, std::string_view api_id) {
  Log().Error("retrieving oauth client with id:" + std::string(app_id) +
              " and api Id:" + std::string(api_id));
}

}  // namespace

void GetAppTokens(APIContext& ctx) {
  auto api = ResolveApi(ctx, ctx.Param("apiId"));
  if (!api) return;
  auto tokens = GetTokens(api->APIDefinition.APIID, ctx.Param("appId"));
  if (!tokens) return ctx.HandleError("Could not retrieve tokens", 404);
  WriteJson(ctx, record::ToJson(*tokens));
}

void GetAllAppTokens(APIContext& ctx) {
  const users::User& user = Caller(ctx);
  apis::ApiDefinitions live;
  if (!live.GetLiveApis(&user)) {
    Log().Error("Could not retrieve APIs");
    return ctx.HandleError("Could not retrieve APIs", 400);
  }
  OAuthClientTokens all;
  for (const auto& api : live.Apis) {
    if (!api.APIDefinition.UseOauth2) continue;
    if (!apis::IsAPIOwner(user, api.APIDefinition.APIID, &api)) continue;
    if (auto tokens = GetTokens(api.APIDefinition.APIID, ctx.Param("appId"))) {
      all.insert(all.end(), tokens->begin(), tokens->end());
    }
  }
  WriteJson(ctx, record::ToJson(all));
}

void RevokeToken(APIContext& ctx) {
  RevokeTokenReq request;
  if (!DecodeRevocation(ctx, request)) return;
  const users::User& user = Caller(ctx);
  const std::string app_id(ctx.Param("appId"));
  auto api_ids = GetApisByAppId(app_id, user.OrgID);
  if (api_ids.empty()) return ctx.HandleError(kClientNotFound, 404);

  bool revoked_any = false;
  for (const auto& api_id : api_ids) {
    OAuthClient client;
    if (!GetApp(client, api_id, app_id)) {
      LogClientNotOnApi(app_id, api_id);
      continue;
    }
    if (!IsOwnedBy(client, user)) return ctx.HandleError(kNoAccess, 403);
    if (!keys::RevokeToken(app_id, request.Token, request.TokenTypeHint, user.OrgID)) {
      return ctx.HandleError("Could not revoke app token", 404);
    }
    revoked_any = true;
    services::Emitter().Emit(gatewaylink::kRevokeTokenEvent,
                             gatewaylink::RevokeTokenArgs{.token = request.Token,
                                                          .tokenTypeHint = request.TokenTypeHint,
                                                          .orgID = user.OrgID,
                                                          .apiID = api_id,
                                                          .clientId = app_id});
  }
  // Nothing revoked is no success.
  if (!revoked_any) return ctx.HandleError(kClientNotFound, 404);
  ctx.HandleOK("token revoked successfully");
}

void RevokeAllTokens(APIContext& ctx) {
  RevokeAllTokensReq request;
  if (!DecodeRevocation(ctx, request)) return;
  const users::User& user = Caller(ctx);
  const std::string app_id(ctx.Param("appId"));
  auto api_ids = GetApisByAppId(app_id, user.OrgID);
  if (api_ids.empty()) return ctx.HandleError(kClientNotFound, 404);

  bool revoked_any = false;
  for (const auto& api_id : api_ids) {
    OAuthClient client;
    if (!GetApp(client, api_id, app_id)) {
      LogClientNotOnApi(app_id, api_id);
      continue;
    }
    if (!secure::ConstantTimeEquals(client.ClientSecret, request.ClientSecret)) {
      Log().Error("wrong client secret");
      return ctx.HandleError("Client secret is not correct", 400);
    }
    if (!IsOwnedBy(client, user)) return ctx.HandleError(kNoAccess, 403);
    auto tokens = GetTokens(api_id, app_id);
    if (!tokens) return ctx.HandleError("Error getting oauth client tokens", 404);
    if (!keys::RevokeAllTokens(client, user.OrgID)) {
      return ctx.HandleError("Could not revoke all the tokens", 404);
    }
    revoked_any = true;
    services::Emitter().Emit(gatewaylink::kRevokeAllTokensEvent,
                             gatewaylink::RevokeAllTokenArgs{.orgID = user.OrgID,
                                                             .apiID = api_id,
                                                             .clientId = app_id,
                                                             .clientSecret = request.ClientSecret,
                                                             .tokens = std::move(*tokens)});
  }
  if (!revoked_any) return ctx.HandleError(kClientNotFound, 404);
  ctx.HandleOK("tokens revoked successfully");
}

}  // namespace orv::dashboard::keys::api
