#pragma once
// The driver's log entry: the shared logger with "prefix" = "email".
#include "lib/log/logger.hpp"

namespace orv::emaildriver {

const orv::log::Entry& Log();

}  // namespace orv::emaildriver
