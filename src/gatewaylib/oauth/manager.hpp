#pragma once
// An API's OAuth manager: drives the engine for the endpoints. The gateway never
// authenticates a resource owner itself: a trusted backend asks for a code or an implicit
// token with the key rules the token's session gets (complete), the browser's authorise
// request is only checked (not complete), and the password grant asks the caller's users.
//
//   OAuthManager manager(server);
//   BasicAuthUsers users(storage, sessions, definition);   // or a PasswordCheck
//   Response r = manager.HandleAccess(request, users);
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gatewaylib/oauth/engine.hpp"

namespace orv::gatewaylib::oauth {

// The resource owner's check of the password grant: the user data the token is given (the
// user's key session as JSON text), or none when the user is unknown or the password wrong.
using PasswordCheck = std::function<std::optional<std::string>(const std::string& username,
                                                               const std::string& password)>;

// The resource owners of the password grant, for one token request.
class PasswordUsers {
 public:
  virtual ~PasswordUsers() = default;
  // The user data the token is given, or none (unknown user, wrong password).
  virtual std::optional<std::string> Check(const std::string& username,
                                           const std::string& password) = 0;
  // After a user was accepted, before the token is issued.
  virtual void BeforeIssue(const AccessRequest&) {}
  // After the engine answered the accepted user's request (issued or failed).
  virtual void AfterIssue(const AccessRequest&, const Response&) {}
};

class OAuthManager {
 public:
  explicit OAuthManager(std::shared_ptr<Server> server) : server_(std::move(server)) {}

  // Checks the authorise request; with `complete` issues the code (or the implicit token)
  // whose user data is `session` (the key rules).
  Response HandleAuthorisation(const OAuthRequest& request, bool complete,
                               const std::string& session);
  // A token request: every grant but the password grant is authorised once the engine
  // accepted it; the password grant only when `users` accepts the user.
  Response HandleAccess(const OAuthRequest& request, PasswordUsers& users);
  // The same with a check alone (null: no user is accepted).
  Response HandleAccess(const OAuthRequest& request, const PasswordCheck& check);

  Server& server() { return *server_; }

 private:
  std::shared_ptr<Server> server_;
};

}  // namespace orv::gatewaylib::oauth
