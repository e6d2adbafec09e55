/*
 * Fills the name-to-provider map and answers lookups from it, with an unknown name reported as a
 * not-found error.
 */
#include "identitybroker/providerregistry/provider_registry.hpp"

#include <fmt/format.h>

namespace orv::identitybroker::providerregistry {

void ProviderRegistry::UseProviders(const std::vector<std::shared_ptr<Provider>>& providers) {
  // The key is what Name() returns at this moment, so every pointer in the list must be non-null.
  // The map shares ownership of the providers.
  for (const auto& provider : providers) providers_[provider->Name()] = provider;
}

Result<std::shared_ptr<Provider>> ProviderRegistry::GetProvider(std::string_view name) const {
  auto it = providers_.find(std::string(name));
  if (it == providers_.end()) {
    return Fail(fmt::format("no provider for {} exists", name), ErrorKind::kNotFound);
  }
  return it->second;
}

}  // namespace orv::identitybroker::providerregistry
