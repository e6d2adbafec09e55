#pragma once
// The HTTP endpoints of an API's OAuth server (mounted under its listen path by the proxy):
// codes and implicit tokens for the API owner's trusted backend (authorise-client), the
// browser's authorise request handed on to the API's login page, the token endpoint, and the
// revocation of one token or of every token of a client. Every issued token is a key session,
// and the API's key-change URL is told about it.
//
//   OAuthHandlers handlers(definition, storage, keys);
//   handlers.HandleAccessRequest(request, response);   // request.body read whole
//
// The handlers read the request body as it stands: whoever mounts them reads a streamed body
// whole first. They wait on the key store: they run on a worker.
#include <memory>
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/oauth/manager.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::oauth {

// What the API's key-change URL is sent when a token is issued.
struct NewOAuthNotification {
  std::string AuthCode;
  std::string NewOAuthToken;
  std::string RefreshToken;
  std::string OldRefreshToken;
  std::string NotificationType;  // "new" or "refresh"
};
ORV_RECORD(NewOAuthNotification, (AuthCode, "auth_code"), (NewOAuthToken, "new_oauth_token"),
           (RefreshToken, "refresh_token"), (OldRefreshToken, "old_refresh_token"),
           (NotificationType, "notification_type"));

// The OAuth server settings of an API: codes live 250 s, tokens 3600 s, "bearer" tokens, the
// definition's allowed authorise and access types, oauth_error_status_code (403 when 0), no
// client secret in the parameters, no token request by GET, oauth_redirect_uri_separator.
ServerConfig OAuthServerConfig(const apidef::APIDefinition& api, const config::Config& conf);

class OAuthHandlers {
 public:
  // `storage`: the API's OAuth storage; `sessions`: the key sessions (the password grant's
  // users are read from and written back to them).
  OAuthHandlers(std::shared_ptr<const apidef::APIDefinition> api,
                std::shared_ptr<RedisOsinStorage> storage,
                std::shared_ptr<session::SessionManager> sessions, const config::Config& conf);

  // "orv/oauth/authorize-client": a code (or an implicit token) whose session is the
  // "key_rules" form value; 200 with the answer body, the error status with the error's.
  void HandleGenerateAuthCodeData(platform::http::Request& request,
                                  platform::http::Response& response) const;
  // "oauth/authorize": a valid request is sent on (307) to the API's login page, with its query
  // for a GET.
  void HandleAuthorizePassthrough(platform::http::Request& request,
                                  platform::http::Response& response) const;
  // "oauth/token": the five grants (JSON bodies of texts read as forms), the password grant
  // over the organisation's basic-auth users.
  void HandleAccessRequest(platform::http::Request& request,
                           platform::http::Response& response) const;
  // "oauth/revoke": one token, of the client whose credentials come with the request (Basic,
  // else "client_id" and "client_secret" form values).
  void HandleRevokeToken(platform::http::Request& request,
                         platform::http::Response& response) const;
  // "oauth/revoke_all": every current token of the client; the other nodes are told.
  void HandleRevokeAllTokens(platform::http::Request& request,
                             platform::http::Response& response) const;

  OAuthManager& manager() const { return *manager_; }
  const ServerConfig& config() const { return manager_->server().config(); }

 private:
  Response HandleAccess(const platform::http::Request& request) const;
  void NotifyClientOfNewOauth(const NewOAuthNotification& notification) const;

  std::shared_ptr<const apidef::APIDefinition> api_;
  std::shared_ptr<RedisOsinStorage> storage_;
  std::shared_ptr<session::SessionManager> sessions_;
  std::shared_ptr<OAuthManager> manager_;
};

}  // namespace orv::gatewaylib::oauth
