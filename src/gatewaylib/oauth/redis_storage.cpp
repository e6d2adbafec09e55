/*
 * Keeps OAuth clients, authorisation codes, access grants and refresh grants as JSON under
 * prefixed keys, and builds the user session of an access token. Clients are also listed in an
 * index per organisation and in one set, which saving and deleting keep in step with the record.
 * Saving a grant writes the record, an entry in the client's token list, the session and, with a
 * refresh token, the refresh record, in that order. Token lists live in the node's own Redis, the
 * records in the main store.
 */
#include "gatewaylib/oauth/redis_storage.hpp"

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/oauth/oauth_log.hpp"
#include "gatewaylib/session/session_from_policy.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/base64/base64.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::gatewaylib::oauth {
namespace {

constexpr std::string_view kClientIndexPrefix = "oauth-client-index.";
// Holds the clients' whole JSON texts rather than key names, so removing a member takes the exact
// text stored.
constexpr std::string_view kClientSet = "oauth-clientset.oauth-clientid.";
// A sorted set per client: members are hashed tokens, scores their expiry in Unix seconds.
constexpr std::string_view kClientTokensPrefix = "oauth-client-tokens.";
constexpr std::string_view kAccessPrefix = "oauth-access.";
constexpr std::string_view kRefreshPrefix = "oauth-refresh.";
constexpr std::string_view kAuthorizePrefix = "oauth-authorize.";
constexpr std::int64_t kDefaultRefreshLifetime = 1209600;  // 14 days
constexpr std::string_view kNoTokenSession =
    "Couldn't use policy or key rules to create token, failing";

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<OAuthClient> DecodeClient(const std::string& text) {
  OAuthClient client;
  if (auto decoded = record::FromJson(text, client); !decoded) {
    return std::unexpected(decoded.error());
  }
  return client;
}

// A stored grant or code, decoded; a failure is logged with `what` (never the stored text).
template <class Record>
Result<Record> DecodeGrant(const Result<std::string>& text, std::string_view what) {
  if (!text) return std::unexpected(text.error());
  Record record;
  if (auto decoded = record::FromJson(*text, record); !decoded) {
    Log().Error("Couldn't unmarshal OAuth auth data object (" + std::string(what) +
                "): " + decoded.error().message);
    return std::unexpected(decoded.error());
  }
  return record;
}

}  // namespace

std::string StoragePrefix(const std::string& api_id) { return "oauth-data." + api_id + "."; }

// On a worker node the first store is reached over the link and the second is its own Redis. The
// session manager may be null, in which case grants are saved and removed without touching
// sessions.
RedisOsinStorage::RedisOsinStorage(std::shared_ptr<storage::Handler> store,
                                   std::shared_ptr<storage::Handler> redis_store,
                                   std::string org_id,
                                   std::shared_ptr<session::SessionManager> sessions)
    : store_(std::move(store)),
      redis_store_(std::move(redis_store)),
      org_id_(std::move(org_id)),
      sessions_(std::move(sessions)) {}

std::string RedisOsinStorage::KeyName(const std::string& id, bool ignore_prefix) const {
  return ignore_prefix ? id : std::string(kClientPrefix) + id;
}

Result<OAuthClient> RedisOsinStorage::GetClientNoPrefix(const std::string& key_name) {
  auto text = store_->GetKey(key_name);
  if (!text) {
    Log().WithError(text.error().message).Error("Failure retrieving client ID key");
    return std::unexpected(text.error());
  }
  OAuthClient client;
  if (auto decoded = record::FromJson(*text, client); !decoded) {
    Log().Error("Couldn't unmarshal OAuth client object: " + decoded.error().message);
  }
  return client;
}

Result<OAuthClient> RedisOsinStorage::GetClient(const std::string& id) {
  Log().Info("Getting client ID:" + id);
  return GetClientNoPrefix(KeyName(id, false));
}

// Picks one of three sources: the client set in cluster mode, the organisation's index if it
// exists, or a scan of the keys. The filter and ignore_prefix take effect only in the scan.
Result<std::vector<OAuthClient>> RedisOsinStorage::GetClients(const std::string& filter,
                                                              const std::string& org_id,
                                                              bool ignore_prefix) {
  std::vector<std::string> texts;
  std::string index = std::string(kClientIndexPrefix) + org_id;
  if (config::Global()->Storage.EnableCluster) {
    auto members = store_->GetSet(std::string(kClientSet));
    if (!members) return std::unexpected(members.error());
    for (auto& [position, text] : *members) texts.push_back(std::move(text));
  } else if (auto exists = store_->Exists(index); exists && *exists) {
    auto names = store_->GetListRange(index, 0, -1);
    if (!names) {
      Log().Error("Couldn't get OAuth client index list: " + names.error().message);
      return std::unexpected(names.error());
    }
    // An index that exists but is empty yields no clients and does not fall back to the scan.
    if (!names->empty()) {
      auto values = store_->GetMultiKey(*names);
      if (!values) {
        Log().Error("Couldn't get OAuth client index list values: " + values.error().message);
        return std::unexpected(values.error());
      }
      texts = std::move(*values);
    }
  } else {
    std::string searched = ignore_prefix ? filter : std::string(kClientPrefix) + filter;
    // The index built here serves the next call; over the RPC link it never does (the link
    // cannot tell whether a list exists, nor read one), so there it is not written: it would
    // only grow in the service's store with every listing.
    bool build_index = !OverLink();
    for (auto& [name, text] : store_->GetKeysAndValuesWithFilter(searched)) {
      if (build_index) store_->AppendToSet(index, name);
      texts.push_back(std::move(text));
    }
  }
  std::vector<OAuthClient> clients;
  for (const auto& text : texts) {
    // One text that does not decode fails the whole listing rather than being left out of it.
    auto client = DecodeClient(text);
    if (!client) {
      Log().Error("Couldn't unmarshal OAuth client object: " + client.error().message);
      return std::unexpected(client.error());
    }
    clients.push_back(std::move(*client));
  }
  return clients;
}

Status RedisOsinStorage::SetClient(const std::string& id, const std::string& org_id,
                                   const OAuthClient& client, bool ignore_prefix) {
  std::string json = record::ToJson(client);
  std::string key_name = KeyName(id, ignore_prefix);
  // The record goes first: if this write fails, index and set still match the earlier record.
  if (auto written = store_->SetKey(key_name, json, 0); !written) return written;
  std::string index = std::string(kClientIndexPrefix) + org_id;
  auto exists = store_->Exists(index);
  if (!exists) return std::unexpected(exists.error());
  // Removing the name before appending it keeps a client saved twice from standing in the list
  // twice.
  if (*exists) (void)store_->RemoveFromList(index, key_name);
  store_->AppendToSet(index, key_name);
  // Only the client's own earlier forms go: another client whose record merely contains this
  // id (as part of its id, secret or addresses) stays in the set.
  if (auto members = store_->GetSet(std::string(kClientSet))) {
    for (const auto& [position, text] : *members) {
      auto member = DecodeClient(text);
      // A changed client has a different text, so the add below would not replace its old member.
      // Members that don't decode are left alone.
      if (member && member->ClientID == client.ClientID) {
        store_->RemoveFromSet(std::string(kClientSet), text);
      }
    }
  }
  // Comes after the loop, which would otherwise remove the new text as well, the ids being equal.
  store_->AddToSet(std::string(kClientSet), json);
  return Ok();
}

Status RedisOsinStorage::DeleteClient(const std::string& id, const std::string& org_id,
                                      bool ignore_prefix) {
  std::string key_name = KeyName(id, ignore_prefix);
  std::string index = std::string(kClientIndexPrefix) + org_id;
  std::string tokens = std::string(kClientTokensPrefix) + id;
  // Read before the key is deleted, as the text is needed to name the set's member. A client whose
  // record cannot be read still has its key, index entry and token list deleted.
  auto text = store_->GetKey(key_name);
  if (text) store_->RemoveFromSet(std::string(kClientSet), *text);
  store_->DeleteKey(key_name);
  (void)store_->RemoveFromList(index, key_name);
  store_->DeleteKey(tokens);
  if (OverLink()) {
    // A worker node: its own Redis holds the client's token list (and may hold the index and
    // set of an earlier life as a node of its own).
    (void)redis_store_->RemoveFromList(index, key_name);
    redis_store_->DeleteKey(tokens);
    if (text) redis_store_->RemoveFromSet(std::string(kClientSet), *text);
  }
  return Ok();
}

// ExpiresIn doubles as the key's lifetime, so a code leaves the store without a removal call.
Status RedisOsinStorage::SaveAuthorize(const AuthorizeData& data) {
  return store_->SetKey(std::string(kAuthorizePrefix) + data.Code, record::ToJson(data),
                        data.ExpiresIn);
}

// LoadAuthorize and TakeAuthorize differ only in the store call chosen here. A failed read is
// logged, and DecodeGrant hands its error on.
Result<AuthorizeData> RedisOsinStorage::ReadAuthorize(const std::string& code, bool take) {
  std::string key = std::string(kAuthorizePrefix) + code;
  auto text = take ? store_->TakeKey(key) : store_->GetKey(key);
  if (!text) Log().Error("Failure retreiving auth code key: " + text.error().message);
  return DecodeGrant<AuthorizeData>(text, "LoadAuthorize");
}

Result<AuthorizeData> RedisOsinStorage::LoadAuthorize(const std::string& code) {
  return ReadAuthorize(code, false);
}

Result<AuthorizeData> RedisOsinStorage::TakeAuthorize(const std::string& code) {
  return ReadAuthorize(code, true);
}

Status RedisOsinStorage::RemoveAuthorize(const std::string& code) {
  store_->DeleteKey(std::string(kAuthorizePrefix) + code);
  return Ok();
}

Status RedisOsinStorage::SaveAccess(AccessData& data) {
  std::string json = record::ToJson(data);
  auto conf = config::Global();
  // A configured lifetime replaces the grant's own, in the caller's data too, and the key
  // lifetime, list score, session and refresh record below all use the result. Zero leaves the
  // grant's own.
  if (conf->OauthTokenExpire != 0) data.ExpiresIn = conf->OauthTokenExpire;
  std::string token_key = std::string(kAccessPrefix) + storage::HashKey(data.AccessToken);
  if (auto written = store_->SetKey(token_key, json, data.ExpiresIn); !written) return written;
  // The score is creation time plus lifetime, so a grant made at 1000 for 3600 seconds is listed
  // with 4600. GetClientTokens selects by this score, while RemoveAccess removes by the member and
  // so must hash the token in the same way.
  redis_store_->AddToSortedSet(std::string(kClientTokensPrefix) + data.ClientId(),
                         storage::HashKey(data.AccessToken),
                         static_cast<double>(data.ExpireAtUnix()));

  auto policies = session::Policies();
  auto token_session = TokenSession(data, *policies);
  if (!token_session) return std::unexpected(token_session.error());
  token_session->OauthClientID = data.ClientId();
  token_session->Expires = NowUnix() + data.ExpiresIn;
  // Client meta data only fills gaps, and the session's values win: {"tier":"a"} with a client's
  // {"tier":"b","team":"x"} becomes {"tier":"a","team":"x"}. Session meta data that is no object
  // is first replaced by an empty one.
  if (data.Client && data.Client->MetaData.is_object()) {
    if (!token_session->MetaData.is_object()) token_session->MetaData = record::Json::object();
    for (const auto& [name, value] : data.Client->MetaData.items()) {
      if (!token_session->MetaData.contains(name)) token_session->MetaData[name] = value;
    }
  }
  if (sessions_) {
    if (auto stored =
            sessions_->UpdateSession(data.AccessToken, *token_session, data.ExpiresIn, false);
        !stored) {
      return stored;
    }
  }
  if (!data.RefreshToken.empty()) {
    std::int64_t lifetime =
        conf->OauthRefreshExpire == 0 ? kDefaultRefreshLifetime : conf->OauthRefreshExpire;
    if (auto written = store_->SetKey(std::string(kRefreshPrefix) + data.RefreshToken,
                                      record::ToJson(data), lifetime);
        !written) {
      return written;
    }
  }
  return Ok();
}

// Tries the token's hash first, then the text as given: for a digest taken from a token list, the
// hash of the digest finds nothing, but the digest itself names the record. The error is logged
// only when both fail.
Result<AccessData> RedisOsinStorage::LoadAccess(const std::string& token) {
  auto text = store_->GetKey(std::string(kAccessPrefix) + storage::HashKey(token));
  if (!text) text = store_->GetKey(std::string(kAccessPrefix) + token);
  if (!text) Log().Error("Failure retreiving access token by key: " + text.error().message);
  return DecodeGrant<AccessData>(text, "LoadAccess");
}

Result<AccessData> RedisOsinStorage::ReadRefresh(const std::string& refresh_token, bool take) {
  std::string key = std::string(kRefreshPrefix) + refresh_token;
  auto text = take ? store_->TakeKey(key) : store_->GetKey(key);
  if (!text) Log().Error("Failure retreiving refresh token by key: " + text.error().message);
  return DecodeGrant<AccessData>(text, "LoadRefresh");
}

Result<AccessData> RedisOsinStorage::LoadRefresh(const std::string& refresh_token) {
  return ReadRefresh(refresh_token, false);
}

Result<AccessData> RedisOsinStorage::TakeRefresh(const std::string& refresh_token) {
  return ReadRefresh(refresh_token, true);
}

Result<user::SessionState> RedisOsinStorage::GetUser(const std::string& key_name) {
  auto text = store_->GetRawKey(key_name);
  if (!text) {
    Log().Error("Failure retrieving user by key: " + text.error().message);
    return std::unexpected(text.error());
  }
  user::SessionState session;
  if (auto decoded = record::FromJson(*text, session); !decoded) {
    Log().Error("Couldn't unmarshal user session: " + decoded.error().message);
    return std::unexpected(decoded.error());
  }
  return session;
}

Status RedisOsinStorage::SetUser(const std::string& key_name, const user::SessionState& session,
                                 std::int64_t lifetime) {
  if (auto written = store_->SetRawKey(key_name, record::ToJson(session), lifetime); !written) {
    Log().Error("Failure setting user token by key: " + written.error().message);
    return written;
  }
  return Ok();
}

// The key rules carried in the user data come first, then the client's policy. Rules that don't
// decode are not an error but lead to the policy too. A policy failure is reported with the fixed
// message, its own cause being dropped.
Result<user::SessionState> TokenSession(const AccessData& data,
                                        const session::PolicyMap& policies) {
  std::string rules = UserDataText(data.UserData);
  if (!rules.empty()) {
    user::SessionState session;
    if (auto decoded = record::FromJson(rules, session); decoded) return session;
    Log().Info("Couldn't decode the key rules of the grant; using the client's policy");
  }
  std::string policy = data.Client ? data.Client->PolicyID : std::string();
  auto made = session::GenerateSessionFromPolicy(policy, "", false, policies);
  if (!made) return Fail(std::string(kNoTokenSession), ErrorKind::kFailedPrecondition);
  return made;
}

// The session is built here for its organisation id, which goes into the token, and to refuse a
// grant with neither usable rules nor policy before a token exists. Nothing is stored; SaveAccess
// does that.
Result<IssuedTokens> AccessTokenGenerator::GenerateAccessToken(const AccessData& data,
                                                               bool generate_refresh) {
  Log().Info("[OAuth] Generating new token");
  auto token_session = TokenSession(data, *session::Policies());
  if (!token_session) return std::unexpected(token_session.error());
  IssuedTokens tokens;
  tokens.access = session::GenerateToken(token_session->OrgID, "");
  if (generate_refresh) tokens.refresh = base64::StdEncode(uuid::NewV4());
  return tokens;
}

Status RedisOsinStorage::RemoveAccess(const std::string& token) {
  // The token may be given as the digest a token list holds: what is removed is named after
  // the record's own token when the record is found.
  std::string access_token = token;
  // A grant that cannot be loaded still has its key and session removed under the text given, but
  // no list entry, since the client is then unknown.
  if (auto access = LoadAccess(token); !access) {
    Log().Warning("Cannot load access token:");
  } else {
    Log().Info("removing token from oauth client tokens list");
    // For a digest D of token T, the record found under D supplies T; hashing T gives D again for
    // the list and key, while the session is removed under T.
    if (!access->AccessToken.empty()) access_token = access->AccessToken;
    // By its member: another token of the client that expires in the same second keeps its
    // entry (and so is still found by a revocation of all the client's tokens).
    (void)redis_store_->RemoveFromSortedSet(std::string(kClientTokensPrefix) + access->ClientId(),
                                      storage::HashKey(access_token));
  }
  store_->DeleteKey(std::string(kAccessPrefix) + storage::HashKey(access_token));
  if (sessions_) sessions_->RemoveSession(org_id_, access_token, false);
  return Ok();
}

Status RedisOsinStorage::RemoveRefresh(const std::string& refresh_token) {
  store_->DeleteKey(std::string(kRefreshPrefix) + refresh_token);
  return Ok();
}

Result<std::vector<OAuthClientToken>> RedisOsinStorage::GetClientTokens(
    const std::string& client_id) {
  std::string key = std::string(kClientTokensPrefix) + client_id;
  std::int64_t now = NowUnix();
  Log().Info("Getting client tokens sorted list:" + key);
  auto found = redis_store_->GetSortedSetRange(key, std::to_string(now), "+inf");
  if (!found) return std::unexpected(found.error());
  std::int64_t retain = config::Global()->OauthTokenExpiredRetainPeriod;
  // With now at 10000 and a retain period of 600, entries scored up to 9400 are removed; those
  // between 9400 and 10000 stay in the set but are not returned. Zero or less removes nothing.
  if (retain > 0) {
    try {
      // The thread is detached and may outlast this object, so it captures the shared store and
      // its own copies of the texts, not the object. The listing does not wait for it.
      std::thread([store = redis_store_, key, until = std::to_string(now - retain)] {
        (void)store->RemoveSortedSetRange(key, "-inf", until);
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: the expired tokens go at a later read.
      Log().Warning(std::string("Expired client tokens not removed: ") + e.what());
    }
  }
  std::vector<OAuthClientToken> tokens;
  // Members and scores are parallel lists; the shorter one sets the end, so neither is read past
  // its length.
  for (std::size_t i = 0; i < found->members.size() && i < found->scores.size(); ++i) {
    tokens.push_back({found->members[i], static_cast<std::int64_t>(found->scores[i])});
  }
  return tokens;
}

Result<std::pair<std::vector<OAuthClientToken>, int>> RedisOsinStorage::GetPaginatedClientTokens(
    const std::string& client_id, int page) {
  auto tokens = GetClientTokens(client_id);
  if (!tokens) return std::unexpected(tokens.error());
  // Rounds up: for a page size of 100, 201 tokens would give (201 + 99) / 100 = 3 pages, and no
  // tokens give 0.
  int pages = static_cast<int>((tokens->size() + kTokensPageSize - 1) / kTokensPageSize);
  // Pages count from 1, and a smaller number reads as page 1. A page past the end gives an empty
  // slice with the true page count.
  std::size_t from = static_cast<std::size_t>(std::max(page, 1) - 1) * kTokensPageSize;
  std::vector<OAuthClientToken> slice;
  for (std::size_t i = from; i < tokens->size() && i < from + kTokensPageSize; ++i) {
    slice.push_back((*tokens)[i]);
  }
  return std::pair{std::move(slice), pages};
}

}  // namespace orv::gatewaylib::oauth
