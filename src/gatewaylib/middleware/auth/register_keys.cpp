/*
 * Binds the AuthKey step's name to a factory that makes a new step at each call.
 */
#include "gatewaylib/middleware/auth/register_keys.hpp"

#include "gatewaylib/middleware/auth/auth_key.hpp"

namespace orv::gatewaylib::middleware::auth {

void RegisterKeySteps(StepTable& table) {
  table.Register(kAuthKey, [](const StepBuild&) { return std::make_shared<AuthKey>(); });
}

}  // namespace orv::gatewaylib::middleware::auth
