#pragma once
// The identity broker's shared logger. The broker starts with a logger of its own; a host
// replaces it with SetLogger, and every component that fetches the logger again from then on
// writes through the host's.
//
//   auto log = identitybroker::log::Get().WithField("prefix", "ORV_API");
#include <string_view>

#include "lib/log/logger.hpp"

namespace orv::identitybroker::log {

inline constexpr std::string_view kRedisStorePrefix = "OIB REDIS STORE";
inline constexpr std::string_view kMongoBackendPrefix = "mongo-backend";
inline constexpr std::string_view kInitializerPrefix = "OIB INITIALIZER";
inline constexpr std::string_view kDataLoaderPrefix = "OIB DATA LOADER";
inline constexpr std::string_view kConfigPrefix = "CONFIG";

// The shared logger, its level first set from "ORV_LOGLEVEL" (read on every call).
orv::log::Logger& Get();
// The shared logger without touching its level.
orv::log::Logger& Current();
// The broker's own logger, made at start; components that take the logger once at start
// keep this one even after SetLogger.
orv::log::Logger& Own();
// The raw logger: an entry is written as its message text alone.
orv::log::Logger& Raw();

// Makes `logger` the shared logger and rebuilds the initializer's entry on it.
void SetLogger(orv::log::Logger& logger);

// The initializer's entry ("prefix" = "OIB INITIALIZER") on the current shared logger.
orv::log::Entry Initializer();
// An entry with "prefix" = `prefix` on the given logger.
orv::log::Entry Prefixed(orv::log::Logger& logger, std::string_view prefix);

}  // namespace orv::identitybroker::log
