#pragma once
// The `migrate` command: rewrites the per-field data-source settings of GraphQL APIs
// (graphql.type_field_configurations in orv_apis) from the member names an earlier release
// stored ("typename", "fieldname", "datasource": {"name", "config"}, ...) to the current ones
// ("type_name", "field_name", "data_source": {"kind", "data_source_config"}, ...).
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::cli {

struct Migrator {
  std::string Conf;  // the "conf" flag
  Status Migrate();
};

// The process-wide instance the command fills.
Migrator& M();

// Registers the `migrate` command, its flag and its action.
void AddMigrateTo(App& app);

// One new entry per old entry, in order; the planner member is dropped. Fails on an entry
// that is not a document.
Result<platform::docstore::Array> ConvertToNew(const platform::docstore::Array& old_entries);

}  // namespace orv::cli
