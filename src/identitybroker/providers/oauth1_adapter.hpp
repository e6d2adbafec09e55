#pragma once
// The OAuth 1.0a adapter ("twitter"): temporary credentials at the begin, kept in the login
// session; the callback's oauth_token must be the one begun with.
#include <memory>

#include "identitybroker/providerregistry/provider.hpp"
#include "identitybroker/providers/social_adapters.hpp"

namespace orv::identitybroker::providers {

Result<std::shared_ptr<providerregistry::Provider>> MakeTwitterAdapter(
    const AdapterSettings& settings);

}  // namespace orv::identitybroker::providers
