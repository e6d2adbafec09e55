#include "dashboard/sso/api/profile_generation.hpp"

#include <string>

namespace orv::dashboard::sso::api {

services::GenerationCounter& ProfileGeneration() {
  static services::GenerationCounter counter(std::string(kProfileGenerationKey), "sso",
                                             "the profile generation");
  return counter;
}

std::optional<identitybroker::providers::KeptProviders::Generation> CurrentProfileGeneration() {
  auto now = ProfileGeneration().Current();
  if (!now) return std::nullopt;
  return identitybroker::providers::KeptProviders::Generation{.shared = now->shared,
                                                              .local = now->local};
}

}  // namespace orv::dashboard::sso::api
