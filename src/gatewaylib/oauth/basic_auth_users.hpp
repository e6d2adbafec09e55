#pragma once
// The resource owners of an API's password grant: its organisation's basic-auth users, each a
// key session with a password. An accepted user's token gets the user's session (without the
// password); the user's session keeps, per OAuth client, the last token issued to it, and the
// token it replaces stops working.
#include <memory>
#include <optional>
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/oauth/manager.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::oauth {

// Whether the password is the user's: the bcrypt hash of hash type "bcrypt" accepts it, or,
// without a hash type, the stored text equals it. Any other hash type never matches.
bool PasswordMatches(const user::SessionBasicAuth& stored, const std::string& password);

// One token request's users (it keeps the user it accepted).
class BasicAuthUsers : public PasswordUsers {
 public:
  // `sessions`: the key sessions the user's old token is removed from and the user's session
  // written back to (none: neither happens).
  BasicAuthUsers(RedisOsinStorage& storage, std::shared_ptr<session::SessionManager> sessions,
                 const apidef::APIDefinition& api)
      : storage_(storage), sessions_(std::move(sessions)), api_(api) {}

  std::optional<std::string> Check(const std::string& username,
                                   const std::string& password) override;
  void BeforeIssue(const AccessRequest& access) override;
  void AfterIssue(const AccessRequest& access, const Response& response) override;

 private:
  // The user's session and the key it is stored under; none for an unknown user.
  std::optional<std::pair<std::string, user::SessionState>> FindUser(const std::string& username);

  RedisOsinStorage& storage_;
  std::shared_ptr<session::SessionManager> sessions_;
  const apidef::APIDefinition& api_;
  std::string key_;  // the accepted user's key
  user::SessionState user_;
};

}  // namespace orv::gatewaylib::oauth
