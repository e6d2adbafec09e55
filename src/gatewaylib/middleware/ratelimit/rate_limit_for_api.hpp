#pragma once
// The API-wide rate limit (global_rate_limit): every caller's request counted against one
// session that stands for the whole API, under "apilimiter-" + organisation id + API id; 429
// "API Rate limit exceeded" past it. Runs on the I/O thread (see CountRequest).
#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

class RateLimitForAPI : public Middleware {
 public:
  // Prepares the API's session (its rate, per and key hash) from the definition.
  explicit RateLimitForAPI(const apidef::APIDefinition& d);
  std::string Name() const override { return "RateLimitForAPI"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

  const std::string& key_name() const { return key_name_; }

 private:
  std::string key_name_;
  // Shared by every request of the API; the limiter only reads it (the quota is off).
  std::shared_ptr<user::SessionState> api_session_;
};

}  // namespace orv::gatewaylib::middleware::ratelimit
