#pragma once
// Builds, for one sign-in request, the profile's provider and identity handler.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "identitybroker/orv-api/orv_api.hpp"
#include "identitybroker/providerkinds/kept_providers.hpp"
#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/profile_actions.hpp"
#include "lib/record/json.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view kCouldNotInitialiseProvider = "Could not initialise provider";

struct ProviderBuild {
  std::shared_ptr<quelp::QuelpProvider> provider;  // also set when only its Init failed
  std::optional<orv::Error> error;
};

// The profile's provider, initialised with a new identity handler over a copy of `handler`
// and the identity cache. A profile whose action has no identity handler, or whose handler
// settings are refused, is refused too.
ProviderBuild GetProfileProvider(const quelp::Profile& conf, const orvapi::OrvAPI& handler,
                                 std::shared_ptr<quelp::AuthRegisterBackend> identity_cache);

// Loads the profile by id (from any organisation) and builds its provider: 404 "Profile <id>
// not found" or 400 "Could not initialise provider".
std::expected<std::shared_ptr<quelp::QuelpProvider>, quelp::HttpError> GetQuelpProfile(
    quelp::AuthRegisterBackend& AuthConfigStore,
    std::shared_ptr<quelp::AuthRegisterBackend> identity_cache, std::string_view id,
    orvapi::OrvAPI orvHandler);

// As GetQuelpProfile, with the provider kept in `kept` at the generation `now` of the stored
// profiles (read by the caller before this call) and handed out again while that generation
// stays. Without a generation (it could not be read) the provider is built for this request
// alone. `handler` gives the client value for a provider that has to be built.
std::expected<std::shared_ptr<quelp::QuelpProvider>, quelp::HttpError> GetKeptQuelpProfile(
    quelp::AuthRegisterBackend& AuthConfigStore,
    std::shared_ptr<quelp::AuthRegisterBackend> identity_cache, std::string_view id,
    const std::function<orvapi::OrvAPI()>& handler, KeptProviders& kept,
    const std::optional<KeptProviders::Generation>& now);

// The provider configuration as JSON text; empty when it cannot be written.
std::string hackProviderConf(const record::Json& conf);

}  // namespace orv::identitybroker::providers
