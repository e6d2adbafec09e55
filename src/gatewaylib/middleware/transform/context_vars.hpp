#pragma once
// The request's context variables: the form values, headers, cookies, path and its parts, the
// caller's address and a new request id, for the URL rewrite, its triggers and the templates.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::transform {

// The path split at every "/": the first part is empty for a path that begins with "/".
std::vector<std::string_view> PathParts(std::string_view path);

// The context-variable map of a request (its form must have been parsed: see parseForm) from
// the client at `client_address`.
std::map<std::string, Json> ContextVariables(const platform::http::Request& request,
                                             const std::string& client_address);

class MiddlewareContextVars : public Middleware {
 public:
  std::string Name() const override { return "MiddlewareContextVars"; }
  // Waits only for a streamed form body (then answers WouldBlock on the I/O thread).
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::transform
