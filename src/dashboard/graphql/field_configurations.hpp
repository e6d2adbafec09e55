#pragma once
// Where every GraphQL field of the server's schema takes its value: 28 configurations in
// order, one introspection source, 17 calls into the server's own REST API (seven queries,
// seven mutations, three nested fields) and ten renames of answer members.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record/record.hpp"
#include "platform/graphql/engine.hpp"

namespace orv::dashboard::graphql {

struct SourceHeader {
  std::string Key;
  std::string Value;  // a template
};
ORV_RECORD(SourceHeader, (Key, "key"), (Value, "value"));

struct StatusCodeTypeName {
  int StatusCode = 0;
  std::string TypeName;
};
ORV_RECORD(StatusCodeTypeName, (StatusCode, "status_code"), (TypeName, "type_name"));

// The settings of one HTTP-JSON source, handed to the engine as JSON text.
struct FieldSourceConfig {
  std::string URL;
  std::string Method = "GET";
  std::optional<std::string> Body;
  std::vector<SourceHeader> Headers;
  std::string DefaultTypeName = "RequestResult";
  std::vector<StatusCodeTypeName> StatusCodeTypeNameMappings = {{200, ""}};
};
ORV_RECORD(FieldSourceConfig, (URL, "url"), (Method, "method"), (Body, "body"), (Headers, "headers"),
           (DefaultTypeName, "default_type_name"),
           (StatusCodeTypeNameMappings, "status_code_type_name_mappings"));

inline constexpr std::string_view kHttpJsonDataSource = "HttpJsonDataSource";
inline constexpr std::string_view kSchemaDataSource = "SchemaDataSource";

std::vector<platform::graphql::FieldConfiguration> GenerateTypeFieldConfigurations(std::string_view base_url);

}  // namespace orv::dashboard::graphql
