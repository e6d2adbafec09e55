// Token requests: the five grants, issuing the token, and token information.
#include <algorithm>
#include <chrono>

#include "gatewaylib/oauth/engine.hpp"
#include "gatewaylib/oauth/redirect_uri.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::oauth {
namespace {

void FailWith(Response& response, std::string_view id, Error cause) {
  response.SetError(id);
  response.InternalError = std::move(cause);
}

void FailWith(Response& response, std::string_view id, std::string_view cause) {
  FailWith(response, id, Error(std::string(cause), ErrorKind::kInvalidArgument));
}


}  // namespace

std::optional<AccessRequest> Server::HandleAccessRequest(Response& response,
                                                         const OAuthRequest& request) {
  if (request.method != "POST" && !(request.method == "GET" && config_.AllowGetAccessRequest)) {
    FailWith(response, kInvalidRequest, "Request must be POST");
    return std::nullopt;
  }
  if (request.form_error) {
    FailWith(response, kInvalidRequest, *request.form_error);
    return std::nullopt;
  }
  if (RefuseRepeatedParameters(response, request)) return std::nullopt;
  std::string grant = request.Value("grant_type");
  if (AllowedType(config_.AllowedAccessTypes, grant)) {
    if (grant == kGrantAuthorizationCode) return AuthorizationCodeGrant(response, request);
    if (grant == kGrantRefreshToken) return RefreshTokenGrant(response, request);
    if (grant == kGrantPassword) return PasswordGrant(response, request);
    if (grant == kGrantClientCredentials) return ClientCredentialsGrant(response, request);
    if (grant == kGrantAssertion) return AssertionGrant(response, request);
  }
  response.SetError(kUnsupportedGrantType);
  return std::nullopt;
}

std::optional<Server::Credentials> Server::ClientAuth(Response& response,
                                                      const OAuthRequest& request) {
  if (config_.AllowClientSecretInParams && request.Has("client_secret")) {
    Credentials credentials{request.Value("client_id"), request.Value("client_secret")};
    if (!credentials.user.empty()) return credentials;
  }
  auto basic = CheckBasicAuth(request.authorization);
  if (!basic) {
    FailWith(response, kInvalidRequest, basic.error());
    return std::nullopt;
  }
  if (!*basic) {
    FailWith(response, kInvalidRequest, "Client authentication not sent");
    return std::nullopt;
  }
  return Credentials{(*basic)->Username, (*basic)->Password};
}

std::optional<OAuthClient> Server::CheckClient(Response& response,
                                               const Credentials& credentials) {
  auto client = storage_->GetClient(credentials.user);
  if (!client) {
    FailWith(response, kServerError, client.error());
    return std::nullopt;
  }
  if (client->ClientID.empty() || client->ClientRedirectURI.empty() ||
      !secure::ConstantTimeEquals(client->ClientSecret, credentials.password)) {
    response.SetError(kUnauthorizedClient);
    return std::nullopt;
  }
  return *client;
}

std::optional<AccessRequest> Server::AuthorizationCodeGrant(Response& response,
                                                            const OAuthRequest& request) {
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  AccessRequest access;
  access.Type = kGrantAuthorizationCode;
  access.Code = request.Value("code");
  access.RedirectUri = request.Value("redirect_uri");
  access.GenerateRefresh = true;
  access.Expiration = config_.AccessExpiration;
  if (access.Code.empty()) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  auto client = CheckClient(response, *credentials);
  if (!client) return std::nullopt;
  access.Client = *client;
  // Taken, not read: of two exchanges of one code only one finds it.
  auto code = storage_->TakeAuthorize(access.Code);
  if (!code) {
    FailWith(response, kInvalidGrant, code.error());
    return std::nullopt;
  }
  if (!code->Client || code->Client->ClientRedirectURI.empty()) {
    response.SetError(kUnauthorizedClient);
    return std::nullopt;
  }
  if (code->IsExpired()) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  if (code->Client->ClientID != client->ClientID) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  if (access.RedirectUri.empty()) {
    access.RedirectUri = FirstUri(client->ClientRedirectURI, config_.RedirectUriSeparator);
  }
  if (auto valid = ValidateUriList(client->ClientRedirectURI, access.RedirectUri,
                                   config_.RedirectUriSeparator);
      !valid) {
    FailWith(response, kInvalidRequest, valid.error());
    return std::nullopt;
  }
  if (access.RedirectUri != code->RedirectUri) {
    FailWith(response, kInvalidRequest, "Redirect uri is different");
    return std::nullopt;
  }
  access.Scope = code->Scope;
  access.UserData = code->UserData;
  access.AuthorizeData = std::move(*code);
  return access;
}

std::optional<AccessRequest> Server::RefreshTokenGrant(Response& response,
                                                       const OAuthRequest& request) {
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  AccessRequest access;
  access.Type = kGrantRefreshToken;
  access.Code = request.Value("refresh_token");
  access.Scope = request.Value("scope");
  access.GenerateRefresh = true;
  access.Expiration = config_.AccessExpiration;
  if (access.Code.empty()) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  auto client = CheckClient(response, *credentials);
  if (!client) return std::nullopt;
  access.Client = *client;
  // Taken, not read: a refresh token is spent by its first use.
  auto previous = storage_->TakeRefresh(access.Code);
  if (!previous) {
    FailWith(response, kInvalidGrant, previous.error());
    return std::nullopt;
  }
  if (!previous->Client || previous->Client->ClientRedirectURI.empty()) {
    response.SetError(kUnauthorizedClient);
    return std::nullopt;
  }
  if (previous->Client->ClientID != client->ClientID) {
    FailWith(response, kInvalidClient, "Client id must be the same from previous token");
    return std::nullopt;
  }
  access.RedirectUri = previous->RedirectUri;
  access.UserData = previous->UserData;
  if (access.Scope.empty()) {
    access.Scope = previous->Scope;
  } else if (!ScopeWithin(access.Scope, previous->Scope)) {
    FailWith(response, kInvalidScope, "the scope asked for is wider than the grant's");
    return std::nullopt;
  }
  access.AccessData = std::move(*previous);
  return access;
}

std::optional<AccessRequest> Server::PasswordGrant(Response& response,
                                                   const OAuthRequest& request) {
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  AccessRequest access;
  access.Type = kGrantPassword;
  access.Username = request.Value("username");
  access.Password = request.Value("password");
  access.Scope = request.Value("scope");
  access.GenerateRefresh = true;
  access.Expiration = config_.AccessExpiration;
  if (access.Username.empty() || access.Password.empty()) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  auto client = CheckClient(response, *credentials);
  if (!client) return std::nullopt;
  access.Client = *client;
  access.RedirectUri = FirstUri(client->ClientRedirectURI, config_.RedirectUriSeparator);
  return access;
}

std::optional<AccessRequest> Server::ClientCredentialsGrant(Response& response,
                                                            const OAuthRequest& request) {
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  AccessRequest access;
  access.Type = kGrantClientCredentials;
  access.Scope = request.Value("scope");
  access.GenerateRefresh = false;
  access.Expiration = config_.AccessExpiration;
  auto client = CheckClient(response, *credentials);
  if (!client) return std::nullopt;
  access.Client = *client;
  access.RedirectUri = FirstUri(client->ClientRedirectURI, config_.RedirectUriSeparator);
  return access;
}

std::optional<AccessRequest> Server::AssertionGrant(Response& response,
                                                    const OAuthRequest& request) {
  // Nothing here could judge an assertion: without a verifier the grant is not offered.
  if (!assertions_) {
    response.SetError(kUnsupportedGrantType);
    return std::nullopt;
  }
  auto credentials = ClientAuth(response, request);
  if (!credentials) return std::nullopt;
  AccessRequest access;
  access.Type = kGrantAssertion;
  access.Scope = request.Value("scope");
  access.AssertionType = request.Value("assertion_type");
  access.Assertion = request.Value("assertion");
  access.GenerateRefresh = false;
  access.Expiration = config_.AccessExpiration;
  if (access.AssertionType.empty() || access.Assertion.empty()) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  auto client = CheckClient(response, *credentials);
  if (!client) return std::nullopt;
  access.Client = *client;
  access.RedirectUri = FirstUri(client->ClientRedirectURI, config_.RedirectUriSeparator);
  if (!assertions_(access)) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  return access;
}

void Server::FinishAccessRequest(Response& response, const OAuthRequest& request,
                                 AccessRequest& access) {
  if (response.IsError) return;
  std::string redirect = access.RedirectUri.empty() ? request.Value("redirect_uri")
                                                    : access.RedirectUri;
  if (!access.Authorized) {
    response.SetError(kAccessDenied);
    return;
  }
  AccessData data;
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
    auto tokens = tokens_->GenerateAccessToken(data, access.GenerateRefresh);
    if (!tokens) {
      FailWith(response, kServerError, tokens.error());
      return;
    }
    data.AccessToken = std::move(tokens->access);
    data.RefreshToken = std::move(tokens->refresh);
  }
  if (auto saved = storage_->SaveAccess(data); !saved) {
    FailWith(response, kServerError, saved.error());
    return;
  }
  // What the grant replaced goes; failures change nothing for the answer.
  if (data.AuthorizeData) (void)storage_->RemoveAuthorize(data.AuthorizeData->Code);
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
  if (!access) {
    FailWith(response, kInvalidRequest, access.error());
    return std::nullopt;
  }
  if (!access->Client || access->Client->ClientRedirectURI.empty()) {
    response.SetError(kUnauthorizedClient);
    return std::nullopt;
  }
  if (access->IsExpired()) {
    response.SetError(kInvalidGrant);
    return std::nullopt;
  }
  return InfoRequest{*token, std::move(*access)};
}

void Server::FinishInfoRequest(Response& response, const OAuthRequest&, const InfoRequest& info) {
  if (response.IsError) return;
  const AccessData& data = info.AccessData;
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
