#pragma once
// Basic auth: a user name and password from the "Authorization" header (or, when the API asks
// for it, from the body through two patterns). The user names a key of the API's
// organisation; its session holds the password in plain form or as a bcrypt hash. A bcrypt
// check that succeeded is remembered for the API's cache_ttl (60 s by default) under a keyed
// digest of the password, so that a repeated request pays no bcrypt.
#include <optional>
#include <string>
#include <variant>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/regexp/regexp.hpp"

namespace orv::gatewaylib::middleware::keyauth {

class BasicAuthKeyIsValid : public Middleware {
 public:
  std::string Name() const override { return "BasicAuthKeyIsValid"; }
  // With extract_from_body: compiles the body patterns, and says no (logged) when either is
  // empty or does not compile.
  bool EnabledForSpec(const ApiContext& api) override;
  // A request whose user is cached and whose bcrypt check is remembered stays on its I/O
  // thread; reading a body always waits.
  bool Blocking() const override { return extract_from_body_; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  bool extract_from_body_ = false;
  std::optional<regexp::Regexp> body_user_;
  std::optional<regexp::Regexp> body_password_;
};

struct BasicCredentials {
  std::string user, password;
};

// The user and password of a basic-auth header value ("<scheme> <base64 of user:password>"),
// or the failure's message and status (400).
std::variant<BasicCredentials, Outcome> ParseBasicAuthHeader(std::string_view value);

// Whether `password` matches the bcrypt hash, remembering a success for `ttl` seconds (60 when
// below 1). `may_block` false: only the remembered successes are consulted; nullopt when the
// check would need bcrypt.
std::optional<bool> BcryptMatchesCached(const std::string& hash, const std::string& password,
                                        int ttl, bool may_block);

}  // namespace orv::gatewaylib::middleware::keyauth
