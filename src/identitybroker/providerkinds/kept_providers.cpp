/*
 * Keeps built providers by profile id under one mutex, with a single generation for the whole map,
 * so a change of generation retires all entries together.
 */
#include "identitybroker/providerkinds/kept_providers.hpp"

namespace orv::identitybroker::providers {

std::shared_ptr<quelp::QuelpProvider> KeptProviders::Find(std::string_view id,
                                                          const Generation& now) const {
  std::lock_guard lock(mu_);
  if (!(generation_ == now)) return nullptr;
  auto it = kept_.find(std::string(id));
  return it == kept_.end() ? nullptr : it->second.provider;
}

std::shared_ptr<const quelp::Profile> KeptProviders::LastProfile(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = kept_.find(std::string(id));
  return it == kept_.end() ? nullptr : it->second.profile;
}

void KeptProviders::Keep(std::string_view id, const Generation& read_at,
                         std::shared_ptr<quelp::QuelpProvider> provider,
                         std::shared_ptr<const quelp::Profile> profile) {
  // Leaves before the lock, so a provider that is not kept also leaves the existing entries alone.
  if (!provider || !provider->ServesConcurrentRequests()) return;
  std::lock_guard lock(mu_);
  // The size is tested before inserting: with 256 kept, the next Keep clears them all and leaves
  // one, even when its id was already there.
  if (!(generation_ == read_at) || kept_.size() >= kMaxKept) {
    kept_.clear();
    generation_ = read_at;
  }
  kept_.insert_or_assign(std::string(id), Kept{std::move(provider), std::move(profile)});
}

}  // namespace orv::identitybroker::providers
