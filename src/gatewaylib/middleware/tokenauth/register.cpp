/*
 * Fills the step table with factories for the four token steps. Each factory runs when a step is
 * built. The two steps that need keys get a lookup function over the API's certificate store,
 * while the JWT and OpenID steps are built with no arguments.
 */
#include "gatewaylib/middleware/tokenauth/register.hpp"

#include "gatewaylib/middleware/tokenauth/http_signature.hpp"
#include "gatewaylib/middleware/tokenauth/jwt.hpp"
#include "gatewaylib/middleware/tokenauth/openid.hpp"
#include "gatewaylib/middleware/tokenauth/request_signing.hpp"
#include "gatewaylib/middleware/node_stores.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

void RegisterSteps(StepTable& table) {
  table.Register(kHTTPSignatureValidation, [](const StepBuild& build) {
    PublicKeyLookup public_keys;
    // Without a certificate store the lookup stays an empty function, which the step receives as
    // it is.
    if (build.api->stores && build.api->stores->certificates) {
      public_keys = [certificates = build.api->stores->certificates](const std::string& id) {
        // The id comes with a key's session: an item of the store, never a file.
        return certificates->ListRawPublicKey(id, certs::IdSource::kOutside);
      };
    }
    return std::make_shared<HTTPSignatureValidationMiddleware>(std::move(public_keys));
  });
  table.Register(kJWT, [](const StepBuild&) { return std::make_shared<JWTMiddleware>(); });
  table.Register(kRequestSigning, [](const StepBuild& build) {
    PrivateKeyLookup private_keys;
    if (build.api->stores && build.api->stores->certificates) {
      private_keys = [certificates = build.api->stores->certificates](const std::string& id) {
        // One id is asked for, so only the first entry counts; an empty list or a null entry gives
        // a null key.
        auto listed = certificates->List({id}, certs::kCertificatePrivate);
        return listed.empty() || !listed.front() ? nullptr : listed.front()->private_key;
      };
    }
    return std::make_shared<RequestSigning>(std::move(private_keys));
  });
  table.Register(kOpenID, [](const StepBuild&) { return std::make_shared<OpenIDMW>(); });
}

}  // namespace orv::gatewaylib::middleware::tokenauth
