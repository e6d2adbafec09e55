#pragma once
#include "lib/errors/error.hpp"

namespace orv::cli {

// The `lint` action: checks and rewrites the configuration file.
Status Lint();

}  // namespace orv::cli
