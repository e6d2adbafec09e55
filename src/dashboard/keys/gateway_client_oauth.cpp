// The OAuth-client operations of the control-API client; their replies are handed back as
// they came.
#include "dashboard/keys/gateway_client_api.hpp"
#include "lib/percent/percent.hpp"

namespace orv::dashboard::keys {
namespace {

// Escapes the two ids separately, so the "/" between them stays a separator while one inside an id
// does not: "a1" and "c1" give oauth/clients/a1/c1. GetOAuthAppTokens adds "/tokens" after the
// escaped part.
std::string ClientPath(std::string_view api_id, std::string_view client_id) {
  return "oauth/clients/" + percent::PathSegmentEscape(api_id) + "/" +
         percent::PathSegmentEscape(client_id);
}

}  // namespace

// The body is returned without being parsed, so a reply with an accepted status succeeds whatever
// it holds, and callers do their own decoding.
Result<std::string> OrvApi::GetOAuthApps(std::string_view api_id) {
  auto reply =
      SendPlain({.method = "GET", .path = "oauth/clients/" + percent::PathSegmentEscape(api_id)},
                {"Failed to get oauth clients"});
  if (!reply) return std::unexpected(reply.error());
  // The body is a member reached through reply, so a plain return would copy it; the move hands it
  // over, and reply is not used again.
  return std::move(reply->body);
}

Result<std::string> OrvApi::GetOAuthApp(std::string_view api_id, std::string_view client_id) {
  auto reply =
      SendPlain({.method = "GET", .path = ClientPath(api_id, client_id)}, {"Failed to get key"});
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

Result<std::string> OrvApi::GetOAuthAppTokens(std::string_view api_id, std::string_view client_id) {
  auto reply = SendPlain({.method = "GET", .path = ClientPath(api_id, client_id) + "/tokens"},
                         {"Failed to get tokens"});
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

Result<std::string> OrvApi::CreateNewApp(const NewClientRequest& request) {
  auto reply =
      SendPlain({.method = "POST", .path = "oauth/clients/create", .body = record::ToJson(request)},
                {"Failed to create key"});
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

Result<std::string> OrvApi::UpdateApp(std::string_view api_id, std::string_view client_id,
                                      const NewClientRequest& request) {
  // With error_as_field set, a transport error is logged in the entry's "error" field and the line
  // itself stays fixed.
  auto reply = SendPlain(
      {.method = "PUT", .path = ClientPath(api_id, client_id), .body = record::ToJson(request)},
      {.text = "Failed to update oauth client", .error_as_field = true});
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

Status OrvApi::DeleteOAuthApp(std::string_view api_id, std::string_view client_id) {
  // A refusal is a failure too, so that a client the gateway kept is not reported deleted.
  auto reply = SendPlain({.method = "DELETE", .path = ClientPath(api_id, client_id)},
                         {"Failed to delete key"});
  if (!reply) return std::unexpected(reply.error());
  return Ok();
}

Result<std::string> OrvApi::RevokeOauthToken(std::string_view client_id, std::string_view token,
                                             std::string_view token_type_hint,
                                             std::string_view org_id) {
  // Each value is form-encoded before joining, so the token "t&1" travels as "token=t%261"; left
  // raw, its "&" would start a new member.
  std::string form = QueryMember("client_id", client_id) + "&" + QueryMember("org_id", org_id) +
                     "&" + QueryMember("token", token) + "&" +
                     QueryMember("token_type_hint", token_type_hint);
  auto reply =
      SendPlain({.method = "POST", .path = "oauth/revoke", .body = std::move(form), .form = true},
                {.text = "Failed to revoke token", .error_as_field = true});
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

// Like RevokeOauthToken, but proves the client by its secret, which goes in the form body and so
// stays out of the URL.
Result<std::string> OrvApi::RevokeAllTokens(std::string_view client_id,
                                            std::string_view client_secret,
                                            std::string_view org_id) {
  std::string form = QueryMember("client_id", client_id) + "&" +
                     QueryMember("client_secret", client_secret) + "&" +
                     QueryMember("org_id", org_id);
  auto reply = SendPlain(
      {.method = "POST", .path = "oauth/revoke_all", .body = std::move(form), .form = true},
      {.text = "Failed to revoke all tokens", .error_as_field = true});
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

Result<std::string> OrvApi::GetApisByOAuthApp(std::string_view client_id, std::string_view org_id) {
  Call call{.method = "GET", .path = "oauth/clients/apis/" + percent::PathSegmentEscape(client_id)};
  // The member is spelled "orgID" here, not "org_id" as elsewhere, and is left out when empty, so
  // the target then has no query.
  if (!org_id.empty()) call.query = QueryMember("orgID", org_id);
  // The text ends in "error" because the transport error is joined to it after ": ", giving "...
  // app apis. error: " and the cause.
  auto reply = SendMessage(call, "Failed to do request getting app apis. error");
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

}  // namespace orv::dashboard::keys
