#pragma once
// OAuth clients of the node's OAuth APIs and the tokens issued to them: create (for one API or
// every OAuth API of a policy), read, list, update, rotate, delete, token pages, refresh-token
// invalidation and revocation.
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/controlapi/services.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

void CreateOauthClient(const NodeServices& services, platform::http::Request& request,
                       platform::http::Response& response);
void OAuthClientHandler(const NodeServices& services, platform::http::Request& request,
                        platform::http::Response& response);
void RotateOauthClientHandler(const NodeServices& services, platform::http::Request& request,
                              platform::http::Response& response);
void GetApisForOauthApp(const NodeServices& services, platform::http::Request& request,
                        platform::http::Response& response);
void InvalidateOauthRefresh(const NodeServices& services, platform::http::Request& request,
                            platform::http::Response& response);
void RevokeTokenHandler(const NodeServices& services, platform::http::Request& request,
                        platform::http::Response& response);
void RevokeAllTokensHandler(const NodeServices& services, platform::http::Request& request,
                            platform::http::Response& response);
void OAuthClientTokensHandler(const NodeServices& services, platform::http::Request& request,
                              platform::http::Response& response);

// The OAuth storage of a loaded API with OAuth on (middleware::OAuthStorageFor); null otherwise.
std::shared_ptr<oauth::RedisOsinStorage> OAuthStorageFor(const NodeServices& services,
                                                         const apidef::APIDefinition& api);
// The ids of the organisation's loaded APIs whose client list holds the client.
std::vector<std::string> GetApisForOauthClientId(const NodeServices& services,
                                                 const std::string& client_id,
                                                 const std::string& org_id);

// A new client secret: standard Base64 of a random UUID's text (48 characters).
std::string CreateOauthClientSecret();

// The fields of "a=1&b=2", every pair decoded; an error for a malformed escape or a ";".
Result<platform::http::Values> ParseFormStrict(std::string_view text);

}  // namespace orv::gatewaylib::controlapi
