#pragma once
// Revocation of an API's OAuth tokens: one token by its value, or every current token of a
// client, and the notice to the other nodes to drop the revoked keys from their caches.
#include <string>
#include <vector>

#include "gatewaylib/oauth/redis_storage.hpp"

namespace orv::gatewaylib::oauth {

// Revokes one token: "access_token" removes the access grant, "refresh_token" the refresh
// grant, any other hint both.
void RevokeToken(RedisOsinStorage& storage, const std::string& token, const std::string& hint);

// The same for a client that proved itself: only a grant issued to `client_id` is removed;
// a token of another client, or none, is left alone.
void RevokeClientToken(RedisOsinStorage& storage, const std::string& client_id,
                       const std::string& token, const std::string& hint);

struct RevokedTokens {
  int status = 200;
  std::vector<std::string> tokens;  // the access tokens revoked
  std::string error;
};

// Whether the secret is the client's (compared in constant time): status 200, or 404 "error
// getting oauth client", 401 "client secret is wrong".
RevokedTokens CheckClientSecret(RedisOsinStorage& storage, const std::string& client_id,
                                const std::string& client_secret);

// Revokes every current token of the client when the secret is the client's: the errors of
// CheckClientSecret, or 400 "cannot retrieve client tokens".
RevokedTokens RevokeAllTokens(RedisOsinStorage& storage, const std::string& client_id,
                              const std::string& client_secret);

// Tells the other nodes (through the node's notifier, when it has one) to drop the revoked
// tokens' sessions: one "KeySpaceUpdateNotification" whose payload is the tokens joined by ",".
void PublishRevokedTokens(const std::vector<std::string>& tokens);

}  // namespace orv::gatewaylib::oauth
