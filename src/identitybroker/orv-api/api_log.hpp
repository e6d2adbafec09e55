#pragma once
// The client's logger: "prefix" = "ORV_API" on the broker's shared logger.
#include "lib/log/logger.hpp"

namespace orv::identitybroker::orvapi {

orv::log::Entry ApiLog();

}  // namespace orv::identitybroker::orvapi
