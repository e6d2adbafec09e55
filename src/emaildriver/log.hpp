#pragma once
// The driver's log entry: the shared logger with "prefix" = "email".
#include "gatewaylib/log/logger.hpp"

namespace orv::emaildriver {

const gatewaylib::log::Entry& Log();

}  // namespace orv::emaildriver
