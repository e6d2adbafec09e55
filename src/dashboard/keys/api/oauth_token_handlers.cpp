// Tokens of OAuth clients: the lists on one API and on every API, and the revocation of one
// token or of every token of a client, each announced as an internal event.
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/gatewaylink/events.hpp"
#include "dashboard/keys/api/oauth_certs_handlers.hpp"
#include "dashboard/keys/oauth_clients.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "lib/secure/secure.hpp"

namespace orv::dashboard::keys::api {
namespace {

constexpr std::string_view kClientNotFound = "oauth client not found";

orv::log::Entry OauthTokenHandlersLog() {
  return orv::log::Get().WithField("prefix", "oauth");
}

// Decodes a revocation body; answers 500 when it is not one.
template <class T>
bool DecodeRevocation(APIContext& ctx, T& into) {
  // Shared by both revocation requests, which differ only in the type decoded. Nothing has been
  // revoked yet when this fails.
  if (auto decoded = record::FromJson(ctx.Request().body, into); !decoded) {
    OauthTokenHandlersLog()
        .WithError(decoded.error().message)
        .Error("Could not unmarshal request body");
    ctx.HandleError("Failed to unmarshal request body", 500);
    return false;
  }
  return true;
}

// Logs a client that could not be read on an API it was listed for. It does not answer the
// request; the loop that calls it goes on.
void LogClientNotOnApi(std::string_view app_id, std::string_view api_id) {
  OauthTokenHandlersLog().Error("retrieving oauth client with id:" + std::string(app_id) +
                                " and api Id:" + std::string(api_id));
}

// Runs `revoke` for every API of the caller's organisation that holds the client; `revoke`
// answers itself and gives false to stop. Answers 404 when no API holds the client, since
// nothing revoked is no success. Gives whether every step went through.
template <class Revoke>
bool RevokeOnEveryApi(APIContext& ctx, const std::string& app_id, const users::User& user,
                      Revoke revoke) {
  // Tells "nothing found" from "done" after the loop. With APIs a, b and c where the client cannot
  // be read on a, the loop skips a, revokes on b and c and gives true; if it can be read on none
  // of them, or the list is empty, this stays false and 404 is answered.
  bool revoked_any = false;
  for (const auto& api_id : GetApisByAppId(app_id, user.OrgID)) {
    OAuthClient client;
    if (!GetApp(client, api_id, app_id)) {
      LogClientNotOnApi(app_id, api_id);
      continue;
    }
    // `revoke` has already written its error, so the function leaves without the 404 below. APIs
    // handled earlier in the loop stay revoked: a failure on the second does not undo the first.
    if (!revoke(api_id, client)) return false;
    revoked_any = true;
  }
  if (!revoked_any) ctx.HandleError(kClientNotFound, 404);
  return revoked_any;
}

}  // namespace

void GetAppTokens(APIContext& ctx) {
  auto api = ResolveApi(ctx, ctx.Param("apiId"));
  if (!api) return;
  // The tokens are asked for by the resolved API's id and the client id from the path; a failed
  // read is answered as 404.
  auto tokens = GetTokens(api->APIDefinition.APIID, ctx.Param("appId"));
  if (!tokens) return ctx.HandleError("Could not retrieve tokens", 404);
  WriteJson(ctx, record::ToJson(*tokens));
}

// Collects the tokens of one client over the live APIs of the caller into a single list, in the
// order of those APIs.
void GetAllAppTokens(APIContext& ctx) {
  const users::User& user = Caller(ctx);
  apis::ApiDefinitions live;
  if (!live.GetLiveApis(&user)) {
    OauthTokenHandlersLog().Error("Could not retrieve APIs");
    return ctx.HandleError("Could not retrieve APIs", 400);
  }
  OAuthClientTokens all;
  for (const auto& api : live.Apis) {
    // APIs that do not use OAuth 2 are skipped before the ownership check, which saves asking the
    // gateways about them.
    if (!api.APIDefinition.UseOauth2) continue;
    if (!apis::IsAPIOwner(user, api.APIDefinition.APIID, &api)) continue;
    // An API whose tokens cannot be read adds nothing and does not fail the request, so the result
    // holds the tokens of the APIs that did answer. If none did, the list is empty and still sent.
    if (auto tokens = GetTokens(api.APIDefinition.APIID, ctx.Param("appId"))) {
      all.insert(all.end(), tokens->begin(), tokens->end());
    }
  }
  WriteJson(ctx, record::ToJson(all));
}

// The body carries the token and its type hint, the path only the client. The APIs are found from
// the client, so the caller does not name one.
void RevokeToken(APIContext& ctx) {
  RevokeTokenReq request;
  if (!DecodeRevocation(ctx, request)) return;
  const users::User& user = Caller(ctx);
  const std::string app_id(ctx.Param("appId"));
  bool done = RevokeOnEveryApi(
      ctx, app_id, user, [&](const std::string& api_id, const OAuthClient& client) {
        // Ownership is checked on each API's own copy of the client, before the gateways are asked
        // to revoke.
        if (!IsOwnedBy(client, user)) {
          ctx.HandleError(kNoAccess, 403);
          return false;
        }
        if (!keys::RevokeToken(app_id, request.Token, request.TokenTypeHint, user.OrgID)) {
          ctx.HandleError("Could not revoke app token", 404);
          return false;
        }
        // Emitted once per API and only after that API's revocation succeeded. A client held by
        // two APIs gives two events with the same token and different API ids.
        services::Emitter().Emit(
            gatewaylink::kRevokeTokenEvent,
            gatewaylink::RevokeTokenArgs{.token = request.Token,
                                         .tokenTypeHint = request.TokenTypeHint,
                                         .orgID = user.OrgID,
                                         .apiID = api_id,
                                         .clientId = app_id});
        return true;
      });
  // When `done` is false an error has already been written, by the lambda or by the 404 of
  // RevokeOnEveryApi, so nothing more may be sent.
  if (done) ctx.HandleOK("token revoked successfully");
}

// Ends every token of a client on each API that holds it. The caller must also send the client's
// secret, which is compared anew for each API because each returns its own copy of the client.
void RevokeAllTokens(APIContext& ctx) {
  RevokeAllTokensReq request;
  if (!DecodeRevocation(ctx, request)) return;
  const users::User& user = Caller(ctx);
  const std::string app_id(ctx.Param("appId"));
  bool done = RevokeOnEveryApi(
      ctx, app_id, user, [&](const std::string& api_id, const OAuthClient& client) {
        // The comparison takes the same time wherever the two values differ, so response times do
        // not hint at how much of a guessed secret was right.
        if (!secure::ConstantTimeEquals(client.ClientSecret, request.ClientSecret)) {
          OauthTokenHandlersLog().Error("wrong client secret");
          ctx.HandleError("Client secret is not correct", 400);
          return false;
        }
        if (!IsOwnedBy(client, user)) {
          ctx.HandleError(kNoAccess, 403);
          return false;
        }
        // Read before the revocation because the event below has to name the tokens that were
        // ended. If the list cannot be had, nothing is revoked on this API.
        auto tokens = GetTokens(api_id, app_id);
        if (!tokens) {
          ctx.HandleError("Error getting oauth client tokens", 404);
          return false;
        }
        // Qualified to reach the gateway call in the enclosing namespace instead of this handler
        // of the same name.
        if (!keys::RevokeAllTokens(client, user.OrgID)) {
          ctx.HandleError("Could not revoke all the tokens", 404);
          return false;
        }
        // The token list is moved into the event; it is local to this one API, so the next round
        // reads its own.
        services::Emitter().Emit(
            gatewaylink::kRevokeAllTokensEvent,
            gatewaylink::RevokeAllTokenArgs{.orgID = user.OrgID,
                                            .apiID = api_id,
                                            .clientId = app_id,
                                            .clientSecret = request.ClientSecret,
                                            .tokens = std::move(*tokens)});
        return true;
      });
  if (done) ctx.HandleOK("tokens revoked successfully");
}

}  // namespace orv::dashboard::keys::api
