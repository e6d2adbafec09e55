// Authorise requests: response types "code" and "token".
#include <algorithm>

#include "gatewaylib/oauth/engine.hpp"
#include "gatewaylib/oauth/redirect_uri.hpp"
#include "lib/record/time.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::oauth {
namespace {}  // namespace

// Returns true when the request was refused, with the error already in the response. Only the
// names listed here are checked, so other parameters may repeat.
bool RefuseRepeatedParameters(Response& response, const OAuthRequest& request) {
  static constexpr std::string_view kParameters[] = {
      "response_type", "client_id",      "client_secret", "redirect_uri",  "scope",
      "state",         "grant_type",     "code",          "refresh_token", "username",
      "password",      "assertion_type", "assertion"};
  for (std::string_view name : kParameters) {
    auto found = request.form.find(std::string(name));
    // The count matters, not the values: client_id=c1 sent twice is refused too.
    if (found != request.form.end() && found->second.size() > 1) {
      response.SetError(kInvalidRequest);
      response.InternalError = Error("parameter given more than once: " + std::string(name),
                                     ErrorKind::kInvalidArgument);
      return true;
    }
  }
  return false;
}

Server::Server(ServerConfig config, std::shared_ptr<Storage> storage,
               std::shared_ptr<AuthorizeTokenGen> codes, std::shared_ptr<AccessTokenGen> tokens,
               AssertionVerifier assertions)
    : config_(std::move(config)),
      storage_(std::move(storage)),
      codes_(std::move(codes)),
      tokens_(std::move(tokens)),
      assertions_(std::move(assertions)) {}

// Validates without issuing anything. On nullopt the response already holds the error; otherwise
// the caller decides on Authorized and passes the request to FinishAuthorizeRequest. Errors raised
// before the client is known cannot be redirected, since no registered URI is at hand yet.
std::optional<AuthorizeRequest> Server::HandleAuthorizeRequest(Response& response,
                                                               const OAuthRequest& request) {
  if (RefuseRepeatedParameters(response, request)) return std::nullopt;
  std::string type = request.Value("response_type");
  // A type must be both configured and one of the two implemented here. Without the second test,
  // any other configured type would be issued a code, because FinishAuthorizeRequest treats
  // whatever is not "token" as a code request.
  if (!AllowedType(config_.AllowedAuthorizeTypes, type) ||
      (type != kResponseCode && type != kResponseToken)) {
    response.SetError(kUnsupportedResponseType);
    return std::nullopt;
  }
  AuthorizeRequest authorize;
  authorize.Type = type;
  authorize.State = request.Value("state");
  authorize.Scope = request.Value("scope");
  // A value that cannot be decoded becomes empty and is then handled like a missing one: the first
  // registered URI takes its place.
  authorize.RedirectUri =
      platform::http::PercentDecode(request.Value("redirect_uri"), true).value_or("");
  // The lifetime belongs to what this request hands out: a short-lived code, or the access token
  // itself.
  authorize.Expiration =
      type == kResponseCode ? config_.AuthorizationExpiration : config_.AccessExpiration;

  auto client = storage_->GetClient(request.Value("client_id"));
  if (!client) {
    // Any lookup failure ends here, an unknown client included, so both answer server_error. The
    // cause is kept in InternalError.
    response.SetErrorState(kServerError, {}, authorize.State);
    response.InternalError = client.error();
    return std::nullopt;
  }
  authorize.Client = *client;
  // Must come before FirstUri, which needs a registered list to choose from.
  if (client->ClientID.empty() || client->ClientRedirectURI.empty()) {
    response.SetErrorState(kUnauthorizedClient, {}, authorize.State);
    return std::nullopt;
  }
  const std::string& registered = client->ClientRedirectURI;
  // From here on an error is rendered as a redirect to the client's first registered URI.
  response.SetRedirect(FirstUri(registered, config_.RedirectUriSeparator));
  if (authorize.RedirectUri.empty()) {
    authorize.RedirectUri = FirstUri(registered, config_.RedirectUriSeparator);
  }
  if (auto valid = ValidateUriList(registered, authorize.RedirectUri, config_.RedirectUriSeparator);
      !valid) {
    response.SetErrorState(kInvalidRequest, {}, authorize.State);
    response.InternalError = valid.error();
    return std::nullopt;
  }
  return authorize;
}

// Issues the code or the implicit token for a request that HandleAuthorizeRequest accepted. Does
// nothing if the response already holds an error, so an earlier refusal is not overwritten.
void Server::FinishAuthorizeRequest(Response& response, const OAuthRequest& request,
                                    AuthorizeRequest& authorize) {
  if (response.IsError) return;
  // Replaces the first registered URI, set during validation, with the one validated for this
  // request. Errors below go there too.
  response.SetRedirect(authorize.RedirectUri);
  if (!authorize.Authorized) {
    response.SetErrorState(kAccessDenied, {}, authorize.State);
    return;
  }
  if (authorize.Type == kResponseToken) {
    response.SetRedirectFragment(true);
    AccessRequest implicit;
    implicit.Type = kGrantImplicit;
    implicit.Client = authorize.Client;
    implicit.RedirectUri = authorize.RedirectUri;
    implicit.Scope = authorize.Scope;
    implicit.Expiration = authorize.Expiration;
    implicit.UserData = authorize.UserData;
    implicit.GenerateRefresh = false;
    // The refusal above has already dealt with unauthorised requests, so the grant can be marked
    // as authorised.
    implicit.Authorized = true;
    FinishAccessRequest(response, request, implicit);
    // A failed token request leaves its cause in InternalError, and then no state is added to its
    // output.
    if (!authorize.State.empty() && !response.InternalError) {
      response.Output["state"] = authorize.State;
    }
    return;
  }
  AuthorizeData data;
  data.Client = authorize.Client;
  data.CreatedAt = record::Time::Now();
  data.ExpiresIn = authorize.Expiration;
  data.RedirectUri = authorize.RedirectUri;
  data.State = authorize.State;
  data.Scope = authorize.Scope;
  data.UserData = authorize.UserData;
  auto code = codes_->GenerateAuthorizeToken(data);
  if (!code) {
    response.SetErrorState(kServerError, {}, authorize.State);
    response.InternalError = code.error();
    return;
  }
  data.Code = std::move(*code);
  // The code is stored before it goes into the output, so a client is not given a code that could
  // not be exchanged.
  if (auto saved = storage_->SaveAuthorize(data); !saved) {
    response.SetErrorState(kServerError, {}, authorize.State);
    response.InternalError = saved.error();
    return;
  }
  response.Output["code"] = data.Code;
  response.Output["state"] = data.State;
}

}  // namespace orv::gatewaylib::oauth
