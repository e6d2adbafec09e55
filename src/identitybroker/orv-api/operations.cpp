/*
 * Builds the path, body and credential for the developer, nonce and token calls, sends them
 * through OrvAPI's dispatch methods and turns the outcome into the caller's result type. A
 * developer lookup keeps the reply document beside the typed fields, so that a later update can
 * send back members the type does not model. Both token requests start from one key record and
 * adjust it before sending. Errors travel as values, and a successful reply that does not parse
 * sets none, so a result without an error can still hold default fields.
 */
#include <fmt/format.h>

#include <chrono>

#include "identitybroker/orv-api/api_log.hpp"
#include "identitybroker/orv-api/body_size.hpp"
#include "identitybroker/orv-api/orv_api.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json_plain_members.hpp"
#include "lib/record/json_text.hpp"

namespace orv::identitybroker::orvapi {
namespace {

constexpr std::string_view kSSOPath = "/api/sso";
constexpr std::string_view kAdminSSOPath = "/admin/sso";
constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

DeveloperLookup LookUpDeveloper(const OrvAPI& api, std::string_view cred, const Endpoint& path) {
  DeveloperLookup lookup;
  std::string reply;
  // Dispatch is used rather than DispatchAndDecode because the raw reply is needed twice: for the
  // typed fields and for the document kept in Read.
  auto outcome = api.Dispatch(path, "GET", kDashAPI, reply, cred, std::nullopt, "");
  if (!outcome.error) {
    (void)Decode(reply, lookup.developer);
    auto read = record::ParseJson(reply);
    // A reply that is no JSON object is not kept; UpdateDeveloper tests for an object before it
    // merges into Read.
    if (read && read->is_object()) lookup.developer.Read = std::move(*read);
  }
  lookup.error = outcome.error;
  lookup.authorised = outcome.authorised;
  return lookup;
}

Status AsStatus(const DecodeOutcome& outcome) {
  if (outcome.error) return std::unexpected(*outcome.error);
  return Ok();
}

}  // namespace

Status Decode(std::string_view bytes, record::Json& result) {
  auto members = record::ReadPlainStringMembers(bytes);
  // The short reader declines whatever is not a flat object of plain strings: {"Meta":"abc"} can
  // be taken here, while {"n":1} goes to the full parser.
  if (!members) return record::FromJson(bytes, result);
  // Starting from an object drops what the caller had in result and makes an empty member list
  // come out as {} instead of null. A name that occurs twice keeps its last value.
  result = record::Json::object();
  for (const auto& [name, value] : *members) result[std::string(name)] = std::string(value);
  return Ok();
}

NonceResult OrvAPI::CreateSSONonceJson(std::string_view cred, std::string handover_json) const {
  NonceResult result;
  // The handover text is copied into this call, not moved, because the administrative attempt at
  // the end still needs it.
  auto outcome = DispatchAndDecode(Endpoint(kSSOPath), "POST", kDashAPI, result.value, cred,
                                   handover_json, "");
  if (outcome.status == 200) {
    if (!outcome.error)
      ApiLog().Info("Single Sign-On nonce created successfully via Dashboard API!");
    result.endpoint = Endpoint(kSSOPath);
    result.error = outcome.error;
    return result;
  }
  // A credential the server refuses ends the sign-in: the administrative API is not a way
  // around it.
  if (outcome.status == 401) {
    result.endpoint = Endpoint(kSSOPath);
    result.error = outcome.error;
    return result;
  }
  ApiLog().Warning("SSO regular dashboard API failed, trying with Admin API");
  // The fallback fills a fresh result, so the error and value of the first attempt are dropped;
  // the endpoint field tells the caller which API had the last word.
  return CreateAdminSSONonceJson(std::move(handover_json));
}

NonceResult OrvAPI::CreateAdminSSONonceJson(std::string handover_json) const {
  NonceResult result;
  // Set before the call, so a failed result names its endpoint too.
  result.endpoint = Endpoint(kAdminSSOPath);
  auto outcome = DispatchAndDecode(Endpoint(kAdminSSOPath), "POST", kDashSuperAPI, result.value, "",
                                   std::move(handover_json), "");
  result.error = outcome.error;
  if (outcome.error || outcome.status != 200) {
    if (outcome.error)
      ApiLog().Error("could not create nonce for admin api:" + outcome.error->message);
  } else {
    ApiLog().Info("Single Sign-On nonce created successfully via Admin API!");
  }
  return result;
}

DeveloperLookup OrvAPI::GetDeveloper(std::string_view cred, std::string_view email) const {
  return LookUpDeveloper(*this, cred,
                         "/api/portal/developers/email/" + percent::QueryEscape(email));
}

DeveloperLookup OrvAPI::GetDeveloperBySSOKey(std::string_view cred,
                                             std::string_view sso_key) const {
  return LookUpDeveloper(*this, cred,
                         "/api/portal/developers/ssokey/" + percent::QueryEscape(sso_key));
}

Status OrvAPI::UpdateDeveloper(std::string_view cred, const PortalDeveloper& developer) const {
  std::string body;
  // With a document from a lookup, just these three typed fields overwrite it, and a change to
  // another typed field is not sent. Id still selects the address. A developer built by hand has
  // no such document and is serialised from its typed fields.
  if (developer.Read.is_object()) {
    record::Json merged = developer.Read;
    merged["email"] = developer.Email;
    merged["nonce"] = developer.Nonce;
    merged["password"] = developer.Password;
    body = record::ToJson(merged);
  } else {
    body = record::ToJson(developer);
  }
  // DispatchAndDecode needs somewhere to put the reply; here the outcome alone matters.
  record::Json dropped;
  return AsStatus(DispatchAndDecode("/api/portal/developers/" + developer.Id.Hex(), "PUT", kDashAPI,
                                    dropped, cred, std::move(body), ""));
}

Status OrvAPI::CreateDeveloper(std::string_view cred, const PortalDeveloper& developer) const {
  record::Json returned;
  auto outcome = DispatchAndDecode("/api/portal/developers", "POST", kDashAPI, returned, cred,
                                   record::ToJson(developer), "");
  // This is the size of the parsed reply written out again, which can differ from the bytes
  // received. It is logged before the outcome is looked at, so a failed call leaves the line as
  // well.
  ApiLog().Debug("Returned: " + SizeOf(record::DumpJson(returned)));
  return AsStatus(outcome);
}

// Fills the part both token requests share; RequestOAuthToken then adds the client ID, and
// RequestStandardToken replaces Expires. The metadata carries the provider's access token and its
// secret, so the serialised record must not be logged as text.
SessionState KeyRecordFor(std::string_view org_id, std::string_view policy_id,
                          std::string_view base_api_id, const quelp::ProviderUser& user) {
  SessionState state;
  state.Allowance = 1;
  state.Rate = 1;
  state.Per = 1;
  state.Expires = -1;
  state.QuotaMax = 1;
  state.QuotaRenews = 60;
  state.QuotaRemaining = 1;
  state.QuotaRenewalRate = 1;
  // The API's ID is both the map key and a field of the entry, and the two must agree. The last,
  // empty member is written as a null "allowed_urls".
  state.AccessRights[std::string(base_api_id)] =
      AccessDefinition{"Base", std::string(base_api_id), {"Default"}, {}};
  state.OrgID = std::string(org_id);
  state.ApplyPolicyID = std::string(policy_id);
  state.MetaData = record::Json{{"Origin", "QUELP"},
                                {"AuthProviderUserID", user.UserID},
                                {"AuthProviderSource", user.Provider},
                                {"AccessToken", user.AccessToken},
                                {"AccessTokenSecret", user.AccessTokenSecret}};
  state.Tags = {"OrvOrigin-QUELP"};
  return state;
}

Result<OAuthResponse> OrvAPI::RequestOAuthToken(std::string_view listen_path,
                                                std::string_view redirect_uri,
                                                std::string_view response_type,
                                                std::string_view client_id, std::string_view,
                                                std::string_view org_id, std::string_view policy_id,
                                                std::string_view base_api_id,
                                                const quelp::ProviderUser& user) const {
  SessionState state = KeyRecordFor(org_id, policy_id, base_api_id, user);
  state.OauthClientID = std::string(client_id);
  std::string key_rules = record::ToJson(state);
  // Checked before anything is sent; the record built above is local, so returning here has no
  // effect outside.
  if (client_id.empty()) return Fail(std::string(kRequiresClientID), ErrorKind::kInvalidArgument);

  // The listen path goes in as given and is expected without slashes around it: "api" yields
  // "/api/orv/oauth/authorize-client/".
  std::string path = "/" + std::string(listen_path) + "/" + "orv/oauth/authorize-client/";
  // Every value is form-encoded, so that none can add or change a field of the form.
  std::string form = "response_type=" + percent::QueryEscape(response_type) +
                     "&client_id=" + percent::QueryEscape(client_id) +
                     "&redirect_uri=" + percent::QueryEscape(redirect_uri) +
                     "&key_rules=" + percent::QueryEscape(key_rules);
  ApiLog().Debug("Request data sent: " + SizeOf(form));
  OAuthResponse response;
  auto outcome =
      DispatchAndDecode(path, "POST", kGatewayAPI, response, "", std::move(form), kFormContentType);
  ApiLog().Debug(fmt::format("Returned: token of {} bytes, expires in {}, redirect of {} bytes",
                             response.AccessToken.size(), response.ExpiresIn,
                             response.RedirectTo.size()));
  if (outcome.error) return std::unexpected(*outcome.error);
  return response;
}

Result<TokenResponse> OrvAPI::RequestStandardToken(
    std::string_view org_id, std::string_view policy_id, std::string_view base_api_id,
    std::string_view cred, std::int64_t lifetime_seconds, const quelp::ProviderUser& user) const {
  SessionState state = KeyRecordFor(org_id, policy_id, base_api_id, user);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // An absolute time in Unix seconds, not a duration: at 1700000000 a lifetime of 3600 gives
  // 1700003600.
  state.Expires = now + lifetime_seconds;
  std::string body = record::ToJson(state);
  ApiLog().Debug("Request data sent: " + SizeOf(body));
  TokenResponse response;
  auto outcome =
      DispatchAndDecode("/api/keys", "POST", kDashAPI, response, cred, std::move(body), "");
  auto log = ApiLog()
                 .WithField("is_authorized", outcome.authorised ? "true" : "false")
                 .WithField("response", fmt::format("key of {} bytes", response.KeyID.size()));
  if (outcome.error) {
    // The error's text comes from the transport or a hook and might repeat the credential, so it
    // is masked before it is logged; the caller gets it unmasked.
    log.WithField("returned_error", Redact(outcome.error->message, cred))
        .Debug("Returned from dispatch to the dashboard.");
    return std::unexpected(*outcome.error);
  }
  log.Debug("Returned from dispatch to the dashboard.");
  return response;
}

Revocation OrvAPI::InvalidateToken(std::string_view cred, std::string_view base_api_id,
                                   std::string_view token) const {
  std::string path = "/api/apis/{APIID}/keys/" + std::string(token);
  // The token is already in the path, yet find stops at the first match, which is the template's
  // own placeholder, 7 characters long. With API "base", the token "ab{APIID}" gives
  // "/api/apis/base/keys/ab{APIID}".
  path.replace(path.find("{APIID}"), 7, base_api_id);
  ApiLog().Debug("Target is: " + Redact(path, cred, token));
  record::Json dropped;
  // The token goes along a second time as the secret in the path, so that the dispatch code can
  // mask it in its own log lines.
  auto outcome =
      DispatchAndDecode(path, "DELETE", kDashAPI, dropped, cred, std::nullopt, "", token);
  return {outcome.error, outcome.authorised};
}

}  // namespace orv::identitybroker::orvapi
