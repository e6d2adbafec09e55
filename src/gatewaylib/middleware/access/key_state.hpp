#pragma once
// The key checks that follow authentication: the key's state (inactive, expired), its right
// to the API and version, and its right to the requested path and method.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::access {

// 400 without a session; 403 for an inactive key (also when expired), 401 for an expired
// one, each with a "KeyExpired" event.
class KeyExpired : public Middleware {
 public:
  std::string Name() const override { return "KeyExpired"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

// A key with access rights must hold one for the API, and for the requested version unless
// the API is not versioned. A key without any may use the APIs of its own organisation only.
class AccessRightsCheck : public Middleware {
 public:
  std::string Name() const override { return "AccessRightsCheck"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

// The key's allowed URLs for the API: some entry's pattern must be found in the path, with
// the request's method among the entry's methods. For a GraphQL API, its restricted GraphQL
// fields instead (CheckGraphQLRights).
class GranularAccess : public Middleware {
 public:
  std::string Name() const override { return "GranularAccessMiddleware"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::access
