#pragma once
// What the node sets up once at its start besides its services: the start-up checkup's record
// of default values (for comparisons only), the "dnscache" logger, the simulated
// name-resolution table, the node's trusted proxies and its table of named errors; and the
// warnings about settings this build cannot honour.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "lib/errors/error.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::startup {

// The secret a node ships with; only ever compared, never used as a credential.
inline constexpr std::string_view kBuiltInDefaultSecret = "a9c41f7b0d8e2c5a6b3f9e1d4c7a0b8e";

// The checkup's defaults: "secret" and "node_secret" at the built-in default, the analytics
// pool sized to the machine's processors.
const config::Config& CheckupDefaults();
// The logger of the DNS cache ("prefix" "dnscache").
log::Entry DnsCacheLog();
// Test host names that all resolve to loopback: "host1.", "host2.", "host3.".
const std::map<std::string, std::vector<std::string>>& DomainsToAddresses();

// Runs at every node start, before the node serves: installs `trusted_proxies` (an entry that
// does not parse stops the start) and the named errors with `override_messages`; warns at
// "checkup" for each secret still at the built-in default (naming the key, never the value);
// sets up tracing from the `tracing` section and New Relic reporting from `newrelic`.
Status InitStartupPackages(const config::Config& conf);

}  // namespace orv::gatewaylib::startup
