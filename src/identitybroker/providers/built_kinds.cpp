/*
 * Ties four provider kind names to makers, so that a provider can be built from its name alone.
 * Each maker returns a new object on every call, so no two callers share a provider's state; Init
 * must still be run on it.
 */
#include "identitybroker/providers/built_kinds.hpp"

#include "identitybroker/providerkinds/provider_kinds.hpp"
#include "identitybroker/providers/ad_provider.hpp"
#include "identitybroker/providers/proxy_provider.hpp"
#include "identitybroker/providers/saml_provider.hpp"
#include "identitybroker/providers/social_provider.hpp"

namespace orv::identitybroker::providers {

void RegisterBuiltKinds() {
  RegisterProviderKind(std::string(kSocialProvider), [] { return std::make_shared<Social>(); });
  RegisterProviderKind(std::string(kADProvider), [] { return std::make_shared<ADProvider>(); });
  RegisterProviderKind(std::string(kProxyProvider),
                       [] { return std::make_shared<ProxyProvider>(); });
  RegisterProviderKind(std::string(kSAMLProvider),
                       [] { return std::make_shared<SAMLProvider>(); });
}

}  // namespace orv::identitybroker::providers
