#include "gatewaylib/middleware/auth/register_tokens.hpp"

#include "gatewaylib/middleware/auth/http_signature.hpp"
#include "gatewaylib/middleware/auth/jwt.hpp"

namespace orv::gatewaylib::middleware::auth {

void RegisterTokenSteps(StepTable& table) {
  // The node's certificates are not yet within a step's reach: RSA-signed requests answer
  // "Certificate not found" until they are.
  table.Register(kHTTPSignatureValidation, [](const StepBuild&) {
    return std::make_shared<HTTPSignatureValidationMiddleware>();
  });
  table.Register(kJWT, [](const StepBuild&) { return std::make_shared<JWTMiddleware>(); });
}

}  // namespace orv::gatewaylib::middleware::auth
