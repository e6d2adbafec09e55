#include "cli/bootstrapper.hpp"

namespace orv::cli {

// Replaced by the bootstrap command; until then the command refuses to run.
void AddBootstrapTo(App& app) {
  app.AddCommand({"bootstrap", "Bootstrap the Dashboard.", {}, [] {
                    return Fail("the bootstrap command is not available in this build");
                  }});
}

}  // namespace orv::cli
