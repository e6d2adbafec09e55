#pragma once
// Builds the broker's identity cache over a Redis client the host already has.
#include <memory>
#include <string>

#include "identitybroker/quelp/interfaces.hpp"
#include "platform/redis/client.hpp"

namespace orv::identitybroker::initializer {

inline constexpr std::string_view kIdentityCachePrefix = "identity-cache";

// A Redis store with `key_prefix` over `client`, which it shares and never rebuilds.
std::shared_ptr<quelp::AuthRegisterBackend> CreateBackendFromRedisConn(
    std::shared_ptr<platform::redis::Client> client, std::string key_prefix);

}  // namespace orv::identitybroker::initializer
