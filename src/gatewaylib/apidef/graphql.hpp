/*
 * Declares the records behind the GraphQL settings of an API, with GraphQLConfig at the top. It
 * holds the schema text, the execution mode, the playground settings and a list that ties a type
 * and field name to a data source and an optional mapping.
 */
#pragma once
// GraphQL proxy settings of an API.
#include <optional>
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/out_of_line.hpp"
#include "lib/record/raw_json.hpp"

namespace orv::gatewaylib::apidef {

using record::NullableList;

// "proxyOnly" forwards GraphQL requests, "executionEngine" resolves them in the gateway.
using GraphQLExecutionMode = std::string;
inline constexpr const char* kGraphQLExecutionModeProxyOnly = "proxyOnly";
inline constexpr const char* kGraphQLExecutionModeExecutionEngine = "executionEngine";

struct MappingConfiguration {
  bool Disabled = false;
  std::string Path;
};
ORV_RECORD(MappingConfiguration, (Disabled, "disabled"), (Path, "path"));

struct DataSourceConfig {
  std::string Kind;
  record::RawJson Config;  // the data source's own settings, kept as given
};
ORV_RECORD(DataSourceConfig, (Kind, "kind"), (Config, "data_source_config"));

struct TypeFieldConfiguration {
  std::string TypeName;
  std::string FieldName;
  // Optional rather than a plain record, so that no mapping at all differs from a mapping whose
  // members are empty.
  std::optional<MappingConfiguration> Mapping;  // null when the field keeps its own mapping
  DataSourceConfig DataSource;
};
ORV_RECORD(TypeFieldConfiguration, (TypeName, "type_name"), (FieldName, "field_name"),
           (Mapping, "mapping"), (DataSource, "data_source"));

struct GraphQLPlayground {
  bool Enabled = false;
  std::string Path;
};
ORV_RECORD(GraphQLPlayground, (Enabled, "enabled"), (Path, "path"));

struct GraphQLConfig {
  ORV_COPY_MOVE_ELSEWHERE(GraphQLConfig)

  bool Enabled = false;
  // Empty by default, which is neither of the two named modes; DummyAPI sets "proxyOnly"
  // explicitly.
  GraphQLExecutionMode ExecutionMode;
  std::string Schema;
  NullableList<TypeFieldConfiguration> TypeFieldConfigurations;
  // The member hides the type of the same name, hence the prefix. Its JSON key is just
  // "playground".
  apidef::GraphQLPlayground GraphQLPlayground;
};
ORV_RECORD(GraphQLConfig, (Enabled, "enabled"), (ExecutionMode, "execution_mode"),
           (Schema, "schema"), (TypeFieldConfigurations, "type_field_configurations"),
           (GraphQLPlayground, "playground"));

}  // namespace orv::gatewaylib::apidef
