#pragma once
// The identity broker run inside the server: its stores, its loader and its client of the
// server's own APIs, started afresh at every route build and carried by that build, so that a
// request sees the broker and the routes its nested calls reach from one and the same build.
#include <memory>

#include "dashboard/web/routes.hpp"
#include "identitybroker/data_loader/data_loader.hpp"
#include "identitybroker/orv-api/orv_api.hpp"
#include "identitybroker/providerkinds/kept_providers.hpp"
#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/profile_actions.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::sso::api {

// The answer (503) of a broker route whose build no longer runs the broker.
inline constexpr std::string_view kBrokerNotRunning = "OIB: Identity broker is not running.";

// What a successful start leaves for the handlers.
struct InternalBroker {
  identitybroker::orvapi::OrvAPI OrvAPIHandler;
  std::shared_ptr<identitybroker::quelp::AuthRegisterBackend> IdentityKeyStore;
  std::shared_ptr<identitybroker::quelp::AuthRegisterBackend> AuthConfigStore;
  std::shared_ptr<identitybroker::data_loader::DataLoader> GlobalDataLoader;
  // The sign-in routes' providers, kept per profile generation for this build.
  std::shared_ptr<identitybroker::providers::KeptProviders> Providers =
      std::make_shared<identitybroker::providers::KeptProviders>();

  // The loader's flush, handed to every profile action.
  identitybroker::quelp::FlushFunc Flush() const;
};

// The broker client of the configuration: the gateway's address and secret from
// orv_api_config, no dashboard address, and the two hooks that dispatch into the server.
identitybroker::orvapi::OrvAPI buildOibConfigsFromDashConfig();

// Starts the broker on the server's main Redis connection and its store: "redis connection is
// null" or "mongo connection is null" when either is missing, or the loader's error.
Result<std::shared_ptr<const InternalBroker>> InitInternalOIB();

// The broker a build carries, and that build; a null broker when the build runs none (a
// request that outlived the build that mounted its route).
struct BrokerOfBuild {
  std::shared_ptr<const web::Routes> routes;
  std::shared_ptr<const InternalBroker> broker;
};
BrokerOfBuild CurrentBroker();

}  // namespace orv::dashboard::sso::api
