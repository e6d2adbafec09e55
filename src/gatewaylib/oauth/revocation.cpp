/*
 * Removes OAuth grants from storage, either one token at a time or all of a client's, and
 * announces revoked tokens to other nodes. RevokeAllTokens checks the secret first, then loads
 * each listed token to learn its access and refresh values before removing both. It sends no
 * notice itself: the tokens it returns are what PublishRevokedTokens takes.
 */
#include "gatewaylib/oauth/revocation.hpp"

#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/oauth/oauth_log.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::oauth {
// No ownership check is made here; RevokeClientToken is the variant that compares the client.
// Removal results are dropped, so the caller cannot tell whether the token existed.
void RevokeToken(RedisOsinStorage& storage, const std::string& token, const std::string& hint) {
  if (hint == "access_token") {
    (void)storage.RemoveAccess(token);
  } else if (hint == "refresh_token") {
    (void)storage.RemoveRefresh(token);
  } else {
    (void)storage.RemoveAccess(token);
    (void)storage.RemoveRefresh(token);
  }
}

void RevokeClientToken(RedisOsinStorage& storage, const std::string& client_id,
                       const std::string& token, const std::string& hint) {
  // Each test excludes only the opposite hint, so an empty or unknown hint tries both kinds.
  if (hint != "refresh_token") {
    // The grant is loaded first because its owner is known only from the stored record.
    if (auto access = storage.LoadAccess(token); access && access->ClientId() == client_id) {
      (void)storage.RemoveAccess(token);
    }
  }
  if (hint != "access_token") {
    if (auto refresh = storage.LoadRefresh(token); refresh && refresh->ClientId() == client_id) {
      (void)storage.RemoveRefresh(token);
    }
  }
}

RevokedTokens CheckClientSecret(RedisOsinStorage& storage, const std::string& client_id,
                                const std::string& client_secret) {
  auto client = storage.GetClient(client_id);
  if (!client) return {404, {}, "error getting oauth client"};
  if (!secure::ConstantTimeEquals(client->ClientSecret, client_secret)) {
    return {401, {}, "client secret is wrong"};
  }
  // The default result has status 200, which RevokeAllTokens reads as permission to go on.
  return {};
}

RevokedTokens RevokeAllTokens(RedisOsinStorage& storage, const std::string& client_id,
                              const std::string& client_secret) {
  RevokedTokens checked = CheckClientSecret(storage, client_id, client_secret);
  Log().Debug("Revoke all tokens");
  if (checked.status != 200) return checked;
  auto tokens = storage.GetClientTokens(client_id);
  if (!tokens) return {400, {}, "cannot retrieve client tokens"};
  Log().Debug("Tokens found to be revoked:" + std::to_string(tokens->size()));
  RevokedTokens revoked;
  for (const auto& entry : *tokens) {
    auto access = storage.LoadAccess(entry.Token);
    if (!access) {
      // One grant that cannot be loaded does not stop the rest; it is also missing from the
      // returned list.
      Log().Debug("error loading access:" + access.error().message);
      continue;
    }
    // Only the access token is reported, although its refresh token is removed too.
    revoked.tokens.push_back(access->AccessToken);
    (void)storage.RemoveAccess(access->AccessToken);
    (void)storage.RemoveRefresh(access->RefreshToken);
  }
  return revoked;
}

void PublishRevokedTokens(const std::vector<std::string>& tokens) {
  auto notifier = notify::MainNotifier();
  if (!notifier) return;
  std::string payload;
  for (const auto& token : tokens) {
    if (!payload.empty()) payload += ",";
    payload += token;
  }
  notifier->Notify(notify::Notification{.Command = std::string(notify::kKeySpaceUpdateNotification),
                                        .Payload = payload});
}

}  // namespace orv::gatewaylib::oauth
