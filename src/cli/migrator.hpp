#pragma once
#include "cli/command.hpp"

namespace orv::cli {

// Registers the `migrate` command, its flag and its action.
void AddMigrateTo(App& app);

}  // namespace orv::cli
