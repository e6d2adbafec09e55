#pragma once
// The providers a social-login profile offers, by name.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "identitybroker/providerregistry/provider.hpp"

namespace orv::identitybroker::providerregistry {

class ProviderRegistry {
 public:
  using ProviderMap = std::map<std::string, std::shared_ptr<Provider>>;

  void Init() { providers_.clear(); }
  // Each under its own name, in list order: a later provider replaces one of the same name.
  void UseProviders(const std::vector<std::shared_ptr<Provider>>& providers);
  const ProviderMap& GetProviders() const { return providers_; }
  // The provider, or "no provider for <name> exists".
  Result<std::shared_ptr<Provider>> GetProvider(std::string_view name) const;
  void ClearProviders() { providers_.clear(); }

 private:
  ProviderMap providers_;
};

}  // namespace orv::identitybroker::providerregistry
