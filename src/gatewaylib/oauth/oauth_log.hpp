#pragma once
// Where the OAuth server logs: the shared logger with "prefix" "oauth".
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::oauth {

inline log::Entry Log() { return log::Get().WithField("prefix", "oauth"); }

}  // namespace orv::gatewaylib::oauth
