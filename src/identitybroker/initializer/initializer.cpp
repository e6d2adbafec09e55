/*
 * Wraps a ready Redis client in a RedisBackend with a key prefix and hands it out as an
 * AuthRegisterBackend.
 */
#include "identitybroker/initializer/initializer.hpp"

#include "identitybroker/backends/redis_backend.hpp"
#include "identitybroker/log/broker_log.hpp"

namespace orv::identitybroker::initializer {

std::shared_ptr<quelp::AuthRegisterBackend> CreateBackendFromRedisConn(
    std::shared_ptr<platform::redis::Client> client, std::string key_prefix) {
  // Fetched on each call, so the entry follows the logger last given to SetLogger.
  log::Initializer().Info("Initializing Identity Cache");
  auto store = std::make_shared<backends::RedisBackend>();
  store->KeyPrefix = std::move(key_prefix);
  store->SetDb(std::move(client));
  return store;
}

}  // namespace orv::identitybroker::initializer
