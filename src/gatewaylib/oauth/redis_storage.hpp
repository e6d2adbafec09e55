#pragma once
// One API's OAuth storage in the key store, under "oauth-data." + API id + ".": its clients
// (each under "oauth-clientid." + id, listed in the organisation's index
// "oauth-client-index." + org id and in the set "oauth-clientset.oauth-clientid."),
// authorisation codes ("oauth-authorize." + code, living their ExpiresIn), access and refresh
// grants ("oauth-access." + HashKey(token), "oauth-refresh." + token) and each client's token
// list ("oauth-client-tokens." + client id: digests scored by expiry). An access token is also
// a key session, written with its grant and removed with it. Writes of codes, grants and token
// sessions report their failures, so that nothing unstored is handed out.
//
// Two stores under the same prefix: the node's store (over the RPC link on a worker node, else
// the node's Redis) holds clients, codes and grants; the token lists, sorted sets that the RPC
// link cannot carry, stay in the node's Redis.
//
//   RedisOsinStorage storage(node_store, redis_store, "org1", sessions);
//   storage.SetClient("c1", "org1", client, false);
//   auto tokens = storage.GetPaginatedClientTokens("c1", 1);
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gatewaylib/oauth/engine.hpp"
#include "gatewaylib/oauth/records.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"

namespace orv::gatewaylib::oauth {

inline constexpr std::string_view kClientPrefix = "oauth-clientid.";
inline constexpr std::size_t kTokensPageSize = 100;

// The key prefix of an API's OAuth storage.
std::string StoragePrefix(const std::string& api_id);

class RedisOsinStorage : public Storage {
 public:
  // `store`: the node's store, `redis_store`: the node's Redis (the token lists), both under
  // StoragePrefix(api id), unhashed; `sessions`: the key session store access tokens live in as
  // keys.
  RedisOsinStorage(std::shared_ptr<storage::Handler> store,
                   std::shared_ptr<storage::Handler> redis_store, std::string org_id,
                   std::shared_ptr<session::SessionManager> sessions);
  // One store for both (a node whose own store is its Redis).
  RedisOsinStorage(std::shared_ptr<storage::Handler> store, std::string org_id,
                   std::shared_ptr<session::SessionManager> sessions)
      : RedisOsinStorage(store, store, std::move(org_id), std::move(sessions)) {}

  // The client under the whole key name ("oauth-clientid." + id). A record that does not
  // decode is returned as far as it decoded.
  Result<OAuthClient> GetClientNoPrefix(const std::string& key_name);
  Result<OAuthClient> GetClient(const std::string& id) override;
  // The same, for callers that read the client's policy and description too.
  Result<OAuthClient> GetExtendedClient(const std::string& id) { return GetClient(id); }
  Result<OAuthClient> GetExtendedClientNoPrefix(const std::string& key_name) {
    return GetClientNoPrefix(key_name);
  }
  // The organisation's clients (or, on a clustered store, every client).
  Result<std::vector<OAuthClient>> GetClients(const std::string& filter, const std::string& org_id,
                                              bool ignore_prefix);
  Status SetClient(const std::string& id, const std::string& org_id, const OAuthClient& client,
                   bool ignore_prefix);
  // Always succeeds; what could be removed is.
  Status DeleteClient(const std::string& id, const std::string& org_id, bool ignore_prefix);

  // A code, living its ExpiresIn.
  Status SaveAuthorize(const AuthorizeData& data) override;
  Result<AuthorizeData> LoadAuthorize(const std::string& code) override;
  Result<AuthorizeData> TakeAuthorize(const std::string& code) override;
  Status RemoveAuthorize(const std::string& code) override;

  // The grant (its ExpiresIn replaced by oauth_token_expire when set: the stored record keeps
  // the engine's value), its token-list entry, the token's key session (from the user data's
  // key rules, else the client's policy; the client's meta data added where the session has
  // none) and the refresh grant (living oauth_refresh_token_expire, else 14 days).
  Status SaveAccess(AccessData& data) override;
  // The grant of an access token, by the token or by its stored digest.
  Result<AccessData> LoadAccess(const std::string& token) override;
  // Removes the grant, its token-list entry and the token's key session.
  Status RemoveAccess(const std::string& token) override;
  Result<AccessData> LoadRefresh(const std::string& refresh_token) override;
  Result<AccessData> TakeRefresh(const std::string& refresh_token) override;
  Status RemoveRefresh(const std::string& refresh_token) override;

  // A key session under a whole key-store key name (outside the OAuth prefix).
  Result<user::SessionState> GetUser(const std::string& key_name);
  Status SetUser(const std::string& key_name, const user::SessionState& session,
                 std::int64_t lifetime);

  // The client's unexpired tokens in ascending order of expiry.
  Result<std::vector<OAuthClientToken>> GetClientTokens(const std::string& client_id);
  // Page `page` (from 1) of 100, and the number of pages.
  Result<std::pair<std::vector<OAuthClientToken>, int>> GetPaginatedClientTokens(
      const std::string& client_id, int page);

 private:
  std::string KeyName(const std::string& id, bool ignore_prefix) const;
  // A worker node: the node's store is the RPC link, apart from the node's Redis.
  bool OverLink() const { return redis_store_ != store_; }
  // A code or a refresh grant, read, or taken (read and deleted in one step).
  Result<AuthorizeData> ReadAuthorize(const std::string& code, bool take);
  Result<AccessData> ReadRefresh(const std::string& refresh_token, bool take);

  std::shared_ptr<storage::Handler> store_;
  std::shared_ptr<storage::Handler> redis_store_;
  std::string org_id_;
  std::shared_ptr<session::SessionManager> sessions_;
};

// The key session an access grant's token gets: the user data decoded as a key session, else
// one made from the client's policy; "Couldn't use policy or key rules to create token,
// failing" when neither works.
Result<user::SessionState> TokenSession(const AccessData& data, const session::PolicyMap& policies);

// The gateway's access tokens: an ordinary key of the token session's organisation, and a
// refresh token (when asked for) of 48 characters, the standard base64 of a random UUID's text.
class AccessTokenGenerator : public AccessTokenGen {
 public:
  Result<IssuedTokens> GenerateAccessToken(const AccessData& data, bool generate_refresh) override;
};

}  // namespace orv::gatewaylib::oauth
