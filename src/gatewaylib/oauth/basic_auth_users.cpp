/*
 * Accepts a user of the password grant and ties the issued token to that user's session. The calls
 * build on each other: Check finds the user and keeps the key and session, BeforeIssue removes the
 * session of the client's previous token, and AfterIssue records the new token and writes the
 * session back. Since the accepted user lives in the object, one object serves one request.
 */
#include "gatewaylib/oauth/basic_auth_users.hpp"

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/oauth/oauth_log.hpp"
#include "gatewaylib/session/lifetime.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/secure/bcrypt.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::oauth {
namespace {

constexpr std::string_view kUserKeyPrefix = "apikey-";
constexpr std::string_view kDeveloperEmail = "orv_developer_email";

}  // namespace

bool PasswordMatches(const user::SessionBasicAuth& stored, const std::string& password) {
  if (stored.Hash.empty()) return secure::ConstantTimeEquals(stored.Password, password);
  if (stored.Hash == "bcrypt") return secure::BcryptMatches(stored.Password, password);
  return false;
}

std::optional<std::pair<std::string, user::SessionState>> BasicAuthUsers::FindUser(
    const std::string& username) {
  // The user is found under the key the basic-auth step finds it under: the token made with
  // hash_key_function, else (with one set) the legacy form, organisation id and user name.
  std::string key = session::GenerateToken(api_.OrgID, username);
  // Storage is asked for the hashed key under the prefix, but the plain key is what FindUser
  // returns, because the session manager takes that one in AfterIssue.
  auto found = storage_.GetUser(std::string(kUserKeyPrefix) + storage::HashKey(key));
  if (!found && !config::Global()->HashKeyFunction.empty()) {
    std::string name = username;
    // A name that already starts with the organisation id loses it, so the id is not put in twice:
    // with "org1", both "org1alice" and "alice" give "alice".
    if (name.starts_with(api_.OrgID)) name.erase(0, api_.OrgID.size());
    key = storage::GenerateToken(api_.OrgID, name, "").token;
    found = storage_.GetUser(std::string(kUserKeyPrefix) + storage::HashKey(key));
  }
  if (!found) return std::nullopt;
  return std::pair{std::move(key), std::move(*found)};
}

std::optional<std::string> BasicAuthUsers::Check(const std::string& username,
                                                 const std::string& password) {
  auto found = FindUser(username);
  if (!found) {
    Log().Warning("Attempted access with non-existent user (OAuth password flow).");
    return std::nullopt;
  }
  if (!PasswordMatches(found->second.BasicAuthData, password)) return std::nullopt;
  // Kept only once the password has matched, so a refused attempt leaves no user behind for the
  // later calls.
  key_ = std::move(found->first);
  user_ = std::move(found->second);
  // The password is cleared on a copy. AfterIssue stores user_ again, and clearing it there would
  // wipe the user's own password.
  user::SessionState token_session = user_;
  token_session.BasicAuthData.Password.clear();
  token_session.BasicAuthData.Hash.clear();
  return record::ToJson(token_session);
}

void BasicAuthUsers::BeforeIssue(const AccessRequest& access) {
  // This is still the session as Check read it, so the entry is the token issued before this
  // request. A client's first token finds none.
  auto old = user_.OauthKeys.find(access.Client.ClientID);
  if (old == user_.OauthKeys.end() || !sessions_) return;
  sessions_->RemoveSession(api_.OrgID, old->second, false);
}

void BasicAuthUsers::AfterIssue(const AccessRequest& access, const Response& response) {
  if (!response.Output.contains("access_token")) return;
  const std::string& client_id = access.Client.ClientID;
  user_.OauthKeys[client_id] = response.Output["access_token"].get<std::string>();
  user_.OauthKeys.MarkSet();
  const record::Json& meta = access.Client.MetaData;
  if (!meta.is_null()) {
    if (meta.is_object()) {
      user_.MetaData = meta;
      if (auto email = meta.find(kDeveloperEmail); email != meta.end() && email->is_string()) {
        user_.Alias = email->get<std::string>();
        user_.MetaData.erase(std::string(kDeveloperEmail));
      }
    } else {
      user_.MetaData = record::Json();
      Log()
          .WithField("oauthClientID", client_id)
          .Error("Could not set session meta_data from oauth-client fields, type mismatch");
    }
  }
  if (!sessions_) return;
  const std::int64_t lifetime = session::Lifetime(user_, api_.SessionLifetime, *config::Global());
  // The token is already in the response by now, so a failed write is logged and the grant still
  // stands.
  if (auto stored = sessions_->UpdateSession(key_, user_, lifetime, false);
      !stored) {
    Log().Error("Could not store the user's session: " + stored.error().message);
  }
}

}  // namespace orv::gatewaylib::oauth
