#include "cli/migrator.hpp"

namespace orv::cli {

// Replaced by the migration command; until then the command refuses to run.
void AddMigrateTo(App& app) {
  app.AddCommand({"migrate",
                  "Migrate GraphQL APIs in MongoDB before upgrade from 3.0.0 to a version higher "
                  "than 3.0.0 [TEMPORARY]",
                  {},
                  [] { return Fail("the migrate command is not available in this build"); }});
}

}  // namespace orv::cli
