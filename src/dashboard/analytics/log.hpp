#pragma once
// The analytics subsystem's log entries.
#include "gatewaylib/log/logger.hpp"

namespace orv::dashboard::analytics {

inline gatewaylib::log::Entry Log() {
  return gatewaylib::log::Get().WithField("prefix", "analytics");
}

}  // namespace orv::dashboard::analytics
