#pragma once
#include "cli/command.hpp"

namespace orv::cli {

// Registers the `bootstrap` command, its flags and its action.
void AddBootstrapTo(App& app);

}  // namespace orv::cli
