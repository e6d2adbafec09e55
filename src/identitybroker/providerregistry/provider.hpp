#pragma once
// What the login-session helper needs of a social-login provider: begin an authorisation
// with a state value, restore one from its saved text, and fetch the signed-in user.
#include <memory>
#include <string>
#include <string_view>

#include "identitybroker/quelp/provider_user.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::identitybroker::providerregistry {

class Provider;

// One authorisation in progress.
class AuthSession {
 public:
  virtual ~AuthSession() = default;
  virtual Result<std::string> GetAuthURL() const = 0;
  // Completes the authorisation with the callback's query parameters.
  virtual Status Authorize(Provider& provider, const platform::http::Values& params) = 0;
  // The text the session is restored from on the callback.
  virtual std::string Marshal() const = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string Name() const = 0;
  // Where the outside provider sends the browser back.
  virtual std::string CallbackURL() const = 0;
  // Whether the state value goes into the authorisation request (OAuth 2, OpenID Connect);
  // OAuth 1 binds the callback through the request token in its saved session instead.
  virtual bool UsesState() const = 0;
  virtual Result<std::unique_ptr<AuthSession>> BeginAuth(std::string_view state) = 0;
  virtual Result<std::unique_ptr<AuthSession>> UnmarshalSession(std::string_view saved) = 0;
  virtual Result<quelp::ProviderUser> FetchUser(AuthSession& session) = 0;
};

}  // namespace orv::identitybroker::providerregistry
