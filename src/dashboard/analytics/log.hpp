#pragma once
// The analytics subsystem's log entries.
#include "lib/log/logger.hpp"

namespace orv::dashboard::analytics {

inline orv::log::Entry Log() {
  return orv::log::Get().WithField("prefix", "analytics");
}

}  // namespace orv::dashboard::analytics
