/*
 * Serves an API's OAuth endpoints: authorising, issuing tokens and revoking them. The constructor
 * builds one engine from the API definition and the node's config, and the const handlers share it
 * with the storage and the key sessions. Authorise and token requests are read into an
 * OAuthRequest and answered by the engine, token requests with a BasicAuthUsers object that
 * vouches for password users. The revoke handlers take their values from the body and work on the
 * storage directly.
 */
#include "gatewaylib/oauth/endpoints.hpp"

#include "gatewaylib/oauth/basic_auth_users.hpp"
#include "gatewaylib/oauth/oauth_log.hpp"
#include "gatewaylib/oauth/request_form.hpp"
#include "gatewaylib/oauth/revocation.hpp"
#include "gatewaylib/systemapi/reply.hpp"

namespace orv::gatewaylib::oauth {
namespace {

using platform::http::Request;
using systemapi::DoJSONWrite;
using systemapi::ErrorAnswer;
using systemapi::OkAnswer;

constexpr std::string_view kFormMalformed = "error parsing form. Form malformed";

OAuthRequest RequestOf(const Request& request) {
  return ReadOAuthRequest(request.method, request.headers.Get("Authorization"), request.raw_query,
                          request.headers.Get("Content-Type"), request.body);
}

// The form values of the body alone; an error when the query or the body does not parse.
Result<platform::http::Values> BodyForm(const Request& request) {
  // Query and body are read separately, each with the other left empty, so the returned form holds
  // nothing from the query. The query is still parsed, because a malformed one refuses the request
  // too.
  OAuthRequest query = ReadOAuthRequest(request.method, "", request.raw_query, "", "");
  OAuthRequest body =
      ReadOAuthRequest(request.method, "", "", request.headers.Get("Content-Type"), request.body);
  if (query.form_error || body.form_error) {
    return Fail(std::string(kFormMalformed), ErrorKind::kInvalidArgument);
  }
  return std::move(body.form);
}

std::string First(const platform::http::Values& form, const std::string& name) {
  auto found = form.find(name);
  // A missing name and a name without values both give an empty string, which the callers treat as
  // not sent. Of repeated values the first counts: "token=a&token=b" gives "a".
  return found == form.end() || found->second.empty() ? std::string() : found->second.front();
}

void WriteRaw(platform::http::Response& response, int status, const std::string& body) {
  // The status has to go out before the body.
  response.WriteHeader(status);
  response.Write(body);
}

// What an error answer of the engine is logged with: its code, never a code or token.
std::string Described(const Response& response) {
  // Absent fields read as empty, so describing an answer cannot fail on one that lacks them.
  return response.Output.value("error", "") + ": " + response.Output.value("error_description", "");
}

}  // namespace

ServerConfig OAuthServerConfig(const apidef::APIDefinition& api, const config::Config& conf) {
  ServerConfig server;
  server.AuthorizationExpiration = 250;
  server.AccessExpiration = 3600;
  server.TokenType = "bearer";
  server.AllowedAuthorizeTypes.assign(api.Oauth2Meta.AllowedAuthorizeTypes.begin(),
                                      api.Oauth2Meta.AllowedAuthorizeTypes.end());
  server.AllowedAccessTypes.assign(api.Oauth2Meta.AllowedAccessTypes.begin(),
                                   api.Oauth2Meta.AllowedAccessTypes.end());
  // Zero means not configured and gives 403; a configured 401 stays 401.
  server.ErrorStatusCode = conf.OauthErrorStatusCode == 0 ? 403 : conf.OauthErrorStatusCode;
  server.AllowClientSecretInParams = false;
  server.AllowGetAccessRequest = false;
  server.RedirectUriSeparator = conf.OauthRedirectUriSeparator;
  return server;
}

OAuthHandlers::OAuthHandlers(std::shared_ptr<const apidef::APIDefinition> api,
                             std::shared_ptr<RedisOsinStorage> storage,
                             std::shared_ptr<session::SessionManager> sessions,
                             const config::Config& conf)
    : api_(std::move(api)), storage_(std::move(storage)), sessions_(std::move(sessions)) {
  // The parameters have been moved from by now, so the engine must be built from the members. It
  // shares storage_ with the revoke handlers, which therefore see the tokens it issues.
  manager_ = std::make_shared<OAuthManager>(std::make_shared<Server>(
      OAuthServerConfig(*api_, conf), storage_, std::make_shared<AuthorizeTokenGenDefault>(),
      std::make_shared<AccessTokenGenerator>()));
}

void OAuthHandlers::HandleGenerateAuthCodeData(Request& request,
                                               platform::http::Response& response) const {
  OAuthRequest oauth = RequestOf(request);
  std::string key_rules = oauth.Value("key_rules");
  // Missing rules are no error at this point: the request goes on to the engine with an empty
  // string.
  if (key_rules.empty()) {
    Log().Warning("Authorise request is missing key_rules in params, policy will be required!");
  }
  Response answer = manager_->HandleAuthorisation(oauth, true, key_rules);
  std::string body = OutputBody(answer);
  // The body is the engine's output in both cases; an error changes the status and adds a log
  // line.
  int status = 200;
  if (answer.IsError) {
    status = config().ErrorStatusCode;
    Log().Error("[OAuth] OAuth response marked as error: " + Described(answer));
  }
  WriteRaw(response, status, body);
}

void OAuthHandlers::HandleAuthorizePassthrough(Request& request,
                                               platform::http::Response& response) const {
  // Here the engine decides whether the request is acceptable. Its output is not sent on success:
  // the browser goes to the login page instead.
  Response answer = manager_->HandleAuthorisation(RequestOf(request), false, "");
  if (answer.IsError) {
    Log().Error("There was an error with the request: " + Described(answer));
    return DoJSONWrite(response, ErrorAnswer(config().ErrorStatusCode, answer.StatusText));
  }
  std::string location = api_->Oauth2Meta.AuthorizeLoginRedirect;
  // A GET has its parameters in the query, which a redirect would drop, so they are appended:
  // "a=1" makes the target end in "?a=1". For other methods status 307 has the client repeat the
  // same method and body at the new location.
  if (request.method == "GET") location += "?" + request.raw_query;
  response.Header().Set("Location", location);
  response.WriteHeader(307);
}

Response OAuthHandlers::HandleAccess(const Request& request) const {
  OAuthRequest oauth = RequestOf(request);
  // Values of a JSON body are merged into the form the engine reads. A failure is only logged, and
  // the engine then judges the request by what the form holds.
  if (auto merged = JsonToFormValues(request.headers.Get("Content-Type"), request.body, oauth.form);
      !merged) {
    Log().Error("trying to set url values decoded from json body :" + merged.error().message);
  }
  // It remembers the accepted user from Check to AfterIssue, so each request needs its own; a
  // shared one would mix up users of concurrent requests.
  BasicAuthUsers users(*storage_, sessions_, *api_);
  return manager_->HandleAccess(oauth, users);
}

void OAuthHandlers::HandleAccessRequest(Request& request,
                                        platform::http::Response& response) const {
  response.Header().Set("Content-Type", "application/json");
  Response answer = HandleAccess(request);
  std::string body = OutputBody(answer);
  // Leaves before the notification is built, so the client's host hears of issued tokens only.
  if (answer.IsError) return WriteRaw(response, config().ErrorStatusCode, body);

  OAuthRequest oauth = RequestOf(request);
  NewOAuthNotification notification{
      .AuthCode = oauth.Value("code"),
      .NewOAuthToken = answer.Output.value("access_token", ""),
      .RefreshToken = answer.Output.value("refresh_token", ""),
      .OldRefreshToken = oauth.Value("refresh_token"),
  };
  // A request that brought a refresh token is a "refresh"; one with a code or a password brings
  // none and is "new".
  notification.NotificationType = notification.OldRefreshToken.empty() ? "new" : "refresh";
  NotifyClientOfNewOauth(notification);
  WriteRaw(response, 200, body);
}

void OAuthHandlers::NotifyClientOfNewOauth(const NewOAuthNotification& notification) const {
  Log().Info("[OAuth] Notifying client host");
  api_->NotificationsDetails.SendInBackground(record::ToJson(notification));
}

void OAuthHandlers::HandleRevokeToken(Request& request, platform::http::Response& response) const {
  auto form = BodyForm(request);
  if (!form) return DoJSONWrite(response, ErrorAnswer(400, kFormMalformed));
  std::string token = First(*form, "token");
  if (token.empty()) return DoJSONWrite(response, ErrorAnswer(400, "token is required"));
  // Only the client the token was issued to may revoke it.
  std::string client_id = First(*form, "client_id");
  std::string secret = First(*form, "client_secret");
  // Credentials from the header replace both form values together, so id and secret never come
  // from different places. Without usable ones the form's values stand.
  if (auto basic = CheckBasicAuth(request.headers.Get("Authorization")); basic && *basic) {
    client_id = (*basic)->Username;
    secret = (*basic)->Password;
  }
  // Checked after the header has been read, so a client that sends its credentials there need not
  // repeat them in the form.
  if (client_id.empty()) return DoJSONWrite(response, ErrorAnswer(401, "client_id is required"));
  if (secret.empty()) return DoJSONWrite(response, ErrorAnswer(401, "client_secret is required"));
  // Must come before the revocation; the check's own status and text become the answer when it
  // fails.
  if (auto checked = CheckClientSecret(*storage_, client_id, secret); checked.status != 200) {
    return DoJSONWrite(response, ErrorAnswer(checked.status, checked.error));
  }
  // Nothing is read back from this call, so the client gets the same success answer whether or not
  // the token was found.
  RevokeClientToken(*storage_, client_id, token, First(*form, "token_type_hint"));
  DoJSONWrite(response, OkAnswer("token revoked successfully"));
}

void OAuthHandlers::HandleRevokeAllTokens(Request& request,
                                          platform::http::Response& response) const {
  auto form = BodyForm(request);
  if (!form) return DoJSONWrite(response, ErrorAnswer(400, kFormMalformed));
  // This handler takes the credentials from the body alone and does not look at the Authorization
  // header.
  std::string client_id = First(*form, "client_id");
  std::string secret = First(*form, "client_secret");
  if (client_id.empty()) return DoJSONWrite(response, ErrorAnswer(401, "client_id is required"));
  if (secret.empty()) return DoJSONWrite(response, ErrorAnswer(401, "client_secret is required"));
  // The secret is passed along and the outcome comes back as a status, so there is no separate
  // secret check here as in HandleRevokeToken.
  RevokedTokens revoked = RevokeAllTokens(*storage_, client_id, secret);
  if (revoked.status != 200) {
    return DoJSONWrite(response, ErrorAnswer(revoked.status, revoked.error));
  }
  // Reached only with status 200, so a refused request publishes nothing.
  PublishRevokedTokens(revoked.tokens);
  DoJSONWrite(response, OkAnswer("tokens revoked successfully"));
}

}  // namespace orv::gatewaylib::oauth
