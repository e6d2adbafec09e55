/*
 * Binds the names of three authentication steps to factories that make a new step object on each
 * call. Separate objects matter because a step can hold state of one API, such as compiled body
 * patterns or its OAuth storage.
 */
#include "gatewaylib/middleware/keyauth/register.hpp"

#include "gatewaylib/middleware/keyauth/auth_key.hpp"
#include "gatewaylib/middleware/keyauth/basic_auth.hpp"
#include "gatewaylib/middleware/keyauth/oauth_bearer.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/oauth_storage.hpp"

namespace orv::gatewaylib::middleware::keyauth {

void RegisterSteps(StepTable& table) {
  table.Register(kAuthKey, [](const StepBuild&) { return std::make_shared<AuthKey>(); });
  table.Register(kBasicAuth,
                 [](const StepBuild&) { return std::make_shared<BasicAuthKeyIsValid>(); });
  table.Register(kOauth2KeyExists, [](const StepBuild& build) {
    const auto& definition = *build.api->definition();
    std::shared_ptr<oauth::RedisOsinStorage> clients;
    // An API without stores leaves the pointer null; the OAuth step then treats each client it has
    // to look up as deleted.
    if (build.api->stores) {
      clients = OAuthStorageFor(*build.api->stores, definition);
    }
    return std::make_shared<Oauth2KeyExists>(std::move(clients));
  });
}

}  // namespace orv::gatewaylib::middleware::keyauth
