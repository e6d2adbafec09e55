#include "cli/linter.hpp"

namespace orv::cli {

// Replaced by the configuration linter; until then the command refuses to run.
Status Lint() { return Fail("the lint command is not available in this build"); }

}  // namespace orv::cli
