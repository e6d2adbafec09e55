#pragma once
// Takes the credentials off a request before it is forwarded: for each of the API's
// authentication settings (or its one `auth` record), the credential header, the credential
// cookie and, with `use_param`, the credential query parameter.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::transform {

// Deletes the query parameter `param_name` (else `auth_header_name`, else "Authorization");
// the rest of the query is encoded again, names sorted.
void StripFromParams(platform::http::Request& request, const apidef::AuthConfig& auth);
// Deletes the header `auth_header_name` (else "Authorization") and, from every Cookie field,
// each cookie named `cookie_name` (else that header name) wherever it stands; the other cookies
// stay, and a field left without any is deleted.
void StripFromHeaders(platform::http::Request& request, const apidef::AuthConfig& auth);

class StripAuth : public Middleware {
 public:
  std::string Name() const override { return "StripAuth"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::transform
