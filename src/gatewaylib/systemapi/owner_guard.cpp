/*
 * Wraps a handler so that it runs only when the request carries the configured secret; otherwise
 * the wrapper logs a warning and answers 403 itself.
 */
#include "gatewaylib/systemapi/owner_guard.hpp"

#include "gatewaylib/systemapi/reply.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::systemapi {

platform::http::Handler CheckIsAPIOwner(std::string secret, platform::http::Handler next) {
  return [secret = std::move(secret), next = std::move(next)](platform::http::Request& request,
                                                              platform::http::Response& response) {
    // The emptiness test is needed because an empty header value would equal an empty secret.
    bool allowed = !secret.empty() &&
                   secure::ConstantTimeEquals(request.headers.Get(kAdminAuthHeader), secret);
    if (!allowed) {
      log::Get().Warning(std::string(kInvalidSecretMessage));
      return DoJSONWrite(response, ErrorAnswer(403, kInvalidSecretMessage));
    }
    next(request, response);
  };
}

}  // namespace orv::gatewaylib::systemapi
