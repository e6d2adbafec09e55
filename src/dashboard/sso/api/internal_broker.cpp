/*
 * Starts the in-process identity broker and finds it again for a request. InitInternalOIB checks
 * Redis and the database first, then fills a fresh InternalBroker and returns it as const, so a
 * failed start gives an error and no half-filled broker. The logger and SAML settings go through
 * free functions rather than the broker object, so they remain set when a later step fails.
 * CurrentBroker takes the broker back out of the current routes.
 */
#include "dashboard/sso/api/internal_broker.hpp"

#include "config/global.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/sso/api/internal_dispatch.hpp"
#include "identitybroker/backends/mongo_backend.hpp"
#include "identitybroker/error/handle_error.hpp"
#include "identitybroker/initializer/initializer.hpp"
#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/loginsession/login_session.hpp"
#include "identitybroker/providerkinds/saml_home.hpp"
#include "identitybroker/providerkinds/saml_spent_store.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::sso::api {
namespace ib = identitybroker;
namespace {

orv::log::Entry BrokerLog() { return orv::log::Shared().WithField("prefix", "sso"); }

}  // namespace

ib::quelp::FlushFunc InternalBroker::Flush() const {
  // Captures a copy of the shared pointer, not this, so the returned function keeps the loader
  // alive even after the InternalBroker is gone.
  return [loader = GlobalDataLoader](ib::quelp::AuthRegisterBackend& store) {
    return loader->Flush(store);
  };
}

ib::orvapi::OrvAPI buildOibConfigsFromDashConfig() {
  auto conf = config::Global();
  ib::orvapi::OrvAPI client;
  client.GatewayConfig = {conf->OrvApi.Host, conf->OrvApi.Port, conf->OrvApi.Secret};
  client.CustomDispatcher = CustomDispatcherDashboard;
  client.CustomSuperDispatcher = CustomSuperDispatcherDashboard;
  return client;
}

Result<std::shared_ptr<const InternalBroker>> InitInternalOIB() {
  BrokerLog().Info("Initializing Internal OIB");
  ib::log::SetLogger(orv::log::Shared());
  auto redis = services::RedisConn.UnprefixedClient();
  if (!redis) {
    BrokerLog().Error("cannot start internal identity broker with null redis db connection");
    return Fail("redis connection is null", ErrorKind::kFailedPrecondition);
  }
  auto db = services::Store().DB();
  if (!db) {
    BrokerLog().Error("cannot start internal identity broker with null mongo db connection");
    return Fail("mongo connection is null", ErrorKind::kFailedPrecondition);
  }
  // SAML certificates are read from inside the server's home folder only.
  ib::providers::SetSAMLHomeDir(config::Global()->HomeDir);
  // A spent SAML assertion is refused by every server of the deployment.
  ib::providers::SetSAMLSpentAssertionStore(
      [](std::string_view key, std::chrono::seconds lifetime) {
        // The key's presence is the record and "1" a mere marker; a lifetime of 300s is passed as
        // the number 300.
        return services::RedisConn.SetKeyIfAbsent(key, "1", lifetime.count());
      });
  auto broker = std::make_shared<InternalBroker>();
  broker->OrvAPIHandler = buildOibConfigsFromDashConfig();
  broker->IdentityKeyStore =
      ib::initializer::CreateBackendFromRedisConn(redis, std::string(ib::initializer::kIdentityCachePrefix));
  auto profiles = std::make_shared<ib::backends::MongoBackend>(
      db, std::string(ib::backends::ProfilesCollectionName));
  // Profile ids name a profile across organisations: the sign-in routes find it by id alone.
  if (auto indexed = profiles->EnsureUniqueIDs(); !indexed) {
    // Only a warning: the start goes on without the index, whereas a loader error below ends it.
    BrokerLog().WithError(indexed.error().message).Warning("profile id index not made");
  }
  // profiles is null after this move, so the index call has to come before it.
  broker->AuthConfigStore = std::move(profiles);
  broker->GlobalDataLoader = std::make_shared<ib::data_loader::DumbLoader>();
  if (auto loaded = broker->GlobalDataLoader->LoadIntoStore(*broker->AuthConfigStore); !loaded) {
    BrokerLog().Error("loading data into store: " + loaded.error().message);
    return std::unexpected(loaded.error());
  }
  // Set once: later starts find it in place and leave it alone while sign-ins read it.
  if (ib::loginsession::Default().AuthErrorHandler != ib::error::HandleError) {
    ib::loginsession::Default().AuthErrorHandler = ib::error::HandleError;
  }
  // const fixes which stores the broker points to; the stores themselves can still be written
  // through it.
  return std::shared_ptr<const InternalBroker>(std::move(broker));
}

// Reads the routes once and takes the broker from that same object, so the two cannot come from
// different builds. With no routes, both members stay null.
BrokerOfBuild CurrentBroker() {
  BrokerOfBuild found;
  found.routes = web::DashRouter();
  if (found.routes) {
    // The cast is unchecked: whatever a build carries here must be an InternalBroker or null, and
    // null stays null.
    found.broker = std::static_pointer_cast<const InternalBroker>(found.routes->broker());
  }
  return found;
}

}  // namespace orv::dashboard::sso::api
