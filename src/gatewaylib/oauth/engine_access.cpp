// Token requests: the five grants, issuing the token, and token information.
#include <algorithm>
#include <chrono>

#include "gatewaylib/oauth/engine.hpp"
#include "gatewaylib/oauth/redirect_uri.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::oauth {
namespace {

// Turns a token request into a Response that holds either tokens or an error, in two calls with
// the caller's decision between them. HandleAccessRequest picks a grant handler, which
// authenticates the client, checks the grant's own values and returns a filled AccessRequest; an
// empty result means the response already carries the error. The caller then sets Authorized, and
// FinishAccessRequest generates and stores the tokens before it writes the answer. Token
// information follows the same two steps over a stored access token, with no decision needed in
// between.
void FailWith(Response& response, std::string_view id, Error cause) {
  response.SetError(id);
  response.InternalError = std::move(cause);
}

// A plain text cause is wrapped as an invalid-argument error, so it suits mistakes in the request
// itself. Errors that come from the storage or a generator go through the overload above and keep
// their own kind.
void FailWith(Response& response, std::string_view id, std::string_view cause) {
  FailWith(response, id, Error(std::string(cause), ErrorKind::kInvalidArgument));
}

// Fails the response with the code; what a grant handler returns then.
std::nullopt_t Refuse(Response& response, std::string_view id) {
  response.SetError(id);
  return std::nullopt;
}

std::nullopt_t Refuse(Response& response, std::string_view id, Error cause) {
  FailWith(response, id, std::move(cause));
  return std::nullopt;
}

std::nullopt_t Refuse(Response& response, std::string_view id, std::string_view cause) {
  FailWith(response, id, cause);
  return std::nullopt;
}

// Fills what the grants have in common and leaves Authorized false. The scope is taken as asked
// for, unchecked: the code grant overwrites it with the code's scope, and the refresh grant
// compares it with the previous one.
AccessRequest NewGrant(std::string_view type, bool generate_refresh, std::int32_t expiration,
                       const OAuthRequest& request) {
  AccessRequest access;
  access.Type = type;
  access.Scope = request.Value("scope");
  access.GenerateRefresh = generate_refresh;
  access.Expiration = expiration;
  return access;
}

}  // namespace

std::optional<AccessRequest> Server::HandleAccessRequest(Response& response,
                                                         const OAuthRequest& request) {
  if (request.method != "POST" && !(request.method == "GET" && config_.AllowGetAccessRequest)) {
    FailWith(response, kInvalidRequest, "Request must be POST");
    return std::nullopt;
  }
  // A body that did not parse is refused before any value is read, because the form could then
  // lack parameters the client did send.
  if (request.form_error) {
    FailWith(response, kInvalidRequest, *request.form_error);
    return std::nullopt;
  }
  // Has to run before the first Value call: Value returns the first of several values, so a second
  // "grant_type" or "code" would otherwise go unnoticed.
  if (RefuseRepeatedParameters(response, request)) return std::nullopt;
  std::string grant = request.Value("grant_type");
  if (AllowedType(config_.AllowedAccessTypes, grant)) {
    if (grant == kGrantAuthorizationCode) return AuthorizationCodeGrant(response, request);
    if (grant == kGrantRefreshToken) return RefreshTokenGrant(response, request);
    if (grant == kGrantPassword) return PasswordGrant(response, request);
    if (grant == kGrantClientCredentials) return ClientCredentialsGrant(response, request);
    if (grant == kGrantAssertion) return AssertionGrant(response, request);
  }
  // Reached both by a grant type the configuration does not allow and by one it allows but that
  // has no handler above.
  response.SetError(kUnsupportedGrantType);
  return std::nullopt;
}

std::optional<Server::Credentials> Server::ClientAuth(Response& response,
                                                      const OAuthRequest& request) {
  // Where the setting permits them, form credentials win over the header. A "client_secret" that
  // is present but empty still counts as sent, while an empty "client_id" falls through to the
  // Basic header.
  if (config_.AllowClientSecretInParams && request.Has("client_secret")) {
    Credentials credentials{request.Value("client_id"), request.Value("client_secret")};
    if (!credentials.user.empty()) return credentials;
  }
  auto basic = CheckBasicAuth(request.authorization);
  if (!basic) {
    FailWith(response, kInvalidRequest, basic.error());
    return std::nullopt;
  }
  // Two layers are unpacked here: the outer result fails on a malformed header, the inner optional
  // is empty when no header came at all. Both end as "invalid_request", with different internal
  // causes.
  if (!*basic) {
    FailWith(response, kInvalidRequest, "Client authentication not sent");
    return std::nullopt;
  }
  return Credentials{(*basic)->Username, (*basic)->Password};
}

bool Server::Authenticate(Response& response, const Credentials& credentials,
                          AccessRequest& access) {
  auto client = storage_->GetClient(credentials.user);
  // A failing lookup is the server's trouble and must not look like bad credentials, hence
  // "server_error" here and "unauthorized_client" below.
  if (!client) {
    FailWith(response, kServerError, client.error());
    return false;
  }
  // An unknown client, one without a redirect URI and a wrong secret share one answer, so the
  // reply does not tell which of them it was. The id is tested first because a lookup can succeed
  // with an empty client.
  if (client->ClientID.empty() || client->ClientRedirectURI.empty() ||
      !secure::ConstantTimeEquals(client->ClientSecret, credentials.password)) {
    response.SetError(kUnauthorizedClient);
    return false;
  }
  access.Client = std::move(*client);
  return true;
}

std::optional<AccessRequest> Server::AuthorizationCodeGrant(Response& response,
                                                            const OAuthRequest& request) {
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  // The second argument asks for a refresh token to be issued along with the access token.
  AccessRequest access = NewGrant(kGrantAuthorizationCode, true, config_.AccessExpiration, request);
  access.Code = request.Value("code");
  access.RedirectUri = request.Value("redirect_uri");
  if (access.Code.empty()) return Refuse(response, kInvalidGrant);
  if (!Authenticate(response, *credentials, access)) return std::nullopt;
  const OAuthClient& client = access.Client;
  // Read first: an exchange refused below leaves the code to the right one.
  auto code = storage_->LoadAuthorize(access.Code);
  if (!code) return Refuse(response, kInvalidGrant, code.error());
  if (!code->Client || code->Client->ClientRedirectURI.empty()) {
    return Refuse(response, kUnauthorizedClient);
  }
  if (code->IsExpired()) return Refuse(response, kInvalidGrant);
  // A code belongs to the client it was issued to; another client with perfectly valid credentials
  // of its own is still refused.
  if (code->Client->ClientID != client.ClientID) return Refuse(response, kInvalidGrant);
  // An omitted URI becomes the client's first registered one and then goes through the same
  // checks. If a client registered A and B and the code was issued for B, a request without
  // "redirect_uri" is compared as A and refused below.
  if (access.RedirectUri.empty()) {
    access.RedirectUri = FirstUri(client.ClientRedirectURI, config_.RedirectUriSeparator);
  }
  if (auto valid = ValidateUriList(client.ClientRedirectURI, access.RedirectUri,
                                   config_.RedirectUriSeparator);
      !valid) {
    return Refuse(response, kInvalidRequest, valid.error());
  }
  // Being registered is not enough: the URI must also equal, character for character, the one
  // recorded with the code.
  if (access.RedirectUri != code->RedirectUri) {
    return Refuse(response, kInvalidRequest, "Redirect uri is different");
  }
  // Taken once every check passed: of two exchanges of one code only one takes it.
  code = storage_->TakeAuthorize(access.Code);
  // Two exchanges may both pass the checks above on their loaded copies; the one that comes second
  // to the take ends here. From this point the taken record, not the loaded one, supplies the
  // grant's values.
  if (!code) return Refuse(response, kInvalidGrant, code.error());
  access.Scope = code->Scope;
  access.UserData = code->UserData;
  // Moves the record away, so the scope and user data have to be copied out first.
  access.AuthorizeData = std::move(*code);
  return access;
}

std::optional<AccessRequest> Server::RefreshTokenGrant(Response& response,
                                                       const OAuthRequest& request) {
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  AccessRequest access = NewGrant(kGrantRefreshToken, true, config_.AccessExpiration, request);
  access.Code = request.Value("refresh_token");
  if (access.Code.empty()) return Refuse(response, kInvalidGrant);
  if (!Authenticate(response, *credentials, access)) return std::nullopt;
  // Read first: a request refused below leaves the token to its own client.
  auto previous = storage_->LoadRefresh(access.Code);
  if (!previous) return Refuse(response, kInvalidGrant, previous.error());
  if (!previous->Client || previous->Client->ClientRedirectURI.empty()) {
    return Refuse(response, kUnauthorizedClient);
  }
  if (previous->Client->ClientID != access.Client.ClientID) {
    return Refuse(response, kInvalidClient, "Client id must be the same from previous token");
  }
  // With a previous scope of "read write", asking for "read" passes and asking for "read admin" is
  // refused. An empty scope skips the test and inherits the previous scope further down.
  if (!access.Scope.empty() && !ScopeWithin(access.Scope, previous->Scope)) {
    return Refuse(response, kInvalidScope, "the scope asked for is wider than the grant's");
  }
  // Taken once every check passed: a refresh token is spent by its first use.
  previous = storage_->TakeRefresh(access.Code);
  if (!previous) return Refuse(response, kInvalidGrant, previous.error());
  access.RedirectUri = previous->RedirectUri;
  access.UserData = previous->UserData;
  if (access.Scope.empty()) access.Scope = previous->Scope;
  // Keeps the replaced grant with the request, so that FinishAccessRequest can remove its access
  // token once the new one is stored. The move comes last because the lines above still read from
  // the record.
  access.AccessData = std::move(*previous);
  return access;
}

// Authenticates the client only. The user name and password are checked for presence and passed
// on, so the caller must verify them before it sets Authorized.
std::optional<AccessRequest> Server::PasswordGrant(Response& response,
                                                   const OAuthRequest& request) {
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  AccessRequest access = NewGrant(kGrantPassword, true, config_.AccessExpiration, request);
  access.Username = request.Value("username");
  access.Password = request.Value("password");
  if (access.Username.empty() || access.Password.empty()) {
    return Refuse(response, kInvalidGrant);
  }
  if (!Authenticate(response, *credentials, access)) return std::nullopt;
  access.RedirectUri = FirstUri(access.Client.ClientRedirectURI, config_.RedirectUriSeparator);
  return access;
}

std::optional<AccessRequest> Server::ClientCredentialsGrant(Response& response,
                                                            const OAuthRequest& request) {
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  // No refresh token is asked for: the client can request a new access token with its own
  // credentials at any time.
  AccessRequest access =
      NewGrant(kGrantClientCredentials, false, config_.AccessExpiration, request);
  if (!Authenticate(response, *credentials, access)) return std::nullopt;
  access.RedirectUri = FirstUri(access.Client.ClientRedirectURI, config_.RedirectUriSeparator);
  return access;
}

std::optional<AccessRequest> Server::AssertionGrant(Response& response,
                                                    const OAuthRequest& request) {
  // Nothing here could judge an assertion: without a verifier the grant is not offered.
  if (!assertions_) return Refuse(response, kUnsupportedGrantType);
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  AccessRequest access = NewGrant(kGrantAssertion, false, config_.AccessExpiration, request);
  access.AssertionType = request.Value("assertion_type");
  access.Assertion = request.Value("assertion");
  if (access.AssertionType.empty() || access.Assertion.empty()) {
    return Refuse(response, kInvalidGrant);
  }
  if (!Authenticate(response, *credentials, access)) return std::nullopt;
  access.RedirectUri = FirstUri(access.Client.ClientRedirectURI, config_.RedirectUriSeparator);
  // The verifier runs last so that it sees the authenticated client together with the assertion.
  // Its approval only lets the request through to the caller, who still has to set Authorized.
  if (!assertions_(access)) return Refuse(response, kInvalidGrant);
  return access;
}

void Server::FinishAccessRequest(Response& response, const OAuthRequest& request,
                                 AccessRequest& access) {
  if (response.IsError) return;
  std::string redirect =
      access.RedirectUri.empty() ? request.Value("redirect_uri") : access.RedirectUri;
  // Stops before anything is generated or stored. A code or refresh token was already taken by its
  // grant handler and is not put back, so after a refusal here the client cannot present it again.
  if (!access.Authorized) {
    response.SetError(kAccessDenied);
    return;
  }
  AccessData data;
  // A record supplied by the caller is used as it stands, tokens and lifetime included, and the
  // generator is not called.
  if (access.ForceAccessData) {
    data = *access.ForceAccessData;
  } else {
    data.Client = access.Client;
    data.AuthorizeData = access.AuthorizeData;
    if (access.AccessData) data.AccessData = record::ToJsonValue(*access.AccessData);
    data.RedirectUri = redirect;
    data.CreatedAt = record::Time::Now();
    data.ExpiresIn = access.Expiration;
    data.UserData = access.UserData;
    data.Scope = access.Scope;
    // Runs after the other fields are filled, because the generator receives the record and may
    // draw on them.
    auto tokens = tokens_->GenerateAccessToken(data, access.GenerateRefresh);
    if (!tokens) {
      FailWith(response, kServerError, tokens.error());
      return;
    }
    data.AccessToken = std::move(tokens->access);
    data.RefreshToken = std::move(tokens->refresh);
  }
  // SaveAccess takes the record by reference and may change ExpiresIn. The answer below therefore
  // reads the lifetime from the record and not from the request: 3600 asked for but shortened to
  // 600 by the storage is reported as 600.
  if (auto saved = storage_->SaveAccess(data); !saved) {
    FailWith(response, kServerError, saved.error());
    return;
  }
  // What the grant replaced goes; failures change nothing for the answer.
  if (data.AuthorizeData) (void)storage_->RemoveAuthorize(data.AuthorizeData->Code);
  // RefreshTokenGrant fills this with the grant being replaced. Removing its access token ends the
  // old token even if it had time left, and doing so only after the save keeps it usable when the
  // save fails.
  if (access.AccessData) {
    if (!access.AccessData->RefreshToken.empty()) {
      (void)storage_->RemoveRefresh(access.AccessData->RefreshToken);
    }
    (void)storage_->RemoveAccess(access.AccessData->AccessToken);
  }
  response.Output["access_token"] = data.AccessToken;
  response.Output["token_type"] = config_.TokenType;
  response.Output["expires_in"] = data.ExpiresIn;
  if (!data.RefreshToken.empty()) response.Output["refresh_token"] = data.RefreshToken;
  if (!access.Scope.empty()) response.Output["scope"] = access.Scope;
}

std::optional<InfoRequest> Server::HandleInfoRequest(Response& response,
                                                     const OAuthRequest& request) {
  auto token = CheckBearerAuth(request.authorization, request.Value("code"));
  if (!token || token->empty()) {
    response.SetError(kInvalidRequest);
    return std::nullopt;
  }
  auto access = storage_->LoadAccess(*token);
  // A token that cannot be loaded is reported as a bad request, whatever the reason; the cause
  // stays in InternalError.
  if (!access) {
    FailWith(response, kInvalidRequest, access.error());
    return std::nullopt;
  }
  if (!access->Client || access->Client->ClientRedirectURI.empty()) {
    response.SetError(kUnauthorizedClient);
    return std::nullopt;
  }
  // Expiry is judged on the stored record, so a token still present in the storage can be refused
  // here.
  if (access->IsExpired()) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  return InfoRequest{*token, std::move(*access)};
}

void Server::FinishInfoRequest(Response& response, const OAuthRequest&, const InfoRequest& info) {
  if (response.IsError) return;
  const AccessData& data = info.AccessData;
  // The remaining lifetime is computed afresh, not copied from ExpiresIn, and the cast drops
  // fractions: a 3600 s token created 600.4 s ago has 2999.6 s left and reports 2999.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(
      data.CreatedAt.TimePoint() + std::chrono::seconds(data.ExpiresIn) -
      std::chrono::system_clock::now());
  response.Output["client_id"] = data.ClientId();
  response.Output["access_token"] = data.AccessToken;
  response.Output["token_type"] = config_.TokenType;
  response.Output["expires_in"] = left.count();
  if (!data.RefreshToken.empty()) response.Output["refresh_token"] = data.RefreshToken;
  if (!data.Scope.empty()) response.Output["scope"] = data.Scope;
}

}  // namespace orv::gatewaylib::oauth
