#pragma once
// The engine's entry points: a planner (schema plus field configurations), an execution
// handler (planner, data-source kinds and template directives) and GraphQL over HTTP.
//
//   auto planner = Planner::Create(schema_text, configurations);  // or a parsed Schema
//   DataSourceRegistry kinds;
//   kinds.Register("SchemaDataSource", SchemaDataSourceFactory());
//   kinds.Register("HttpJsonDataSource", HttpJsonDataSourceFactory(transport));
//   auto handler = ExecutionHandler::Create(*planner, kinds, directives);
//   HttpReply reply = ServeGraphQL(**handler, body, request_context);
//
// A configured field with a data source takes its value from the source (the whole answer,
// or the member its mapping names); any other field reads its own name, or the member its
// mapping names, from the parent value. A field of an abstract type takes the object type the
// source names, else the value's "__typename".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/graphql/data_source.hpp"
#include "platform/graphql/json.hpp"
#include "platform/graphql/limits.hpp"
#include "platform/graphql/schema.hpp"

namespace orv::platform::graphql {

struct FieldMapping {
  bool disabled = true;
  std::string path;
};

struct FieldConfiguration {
  // The owning type; "query", "mutation" and "subscription" name the root operation types.
  std::string type_name;
  std::string field_name;
  std::optional<FieldMapping> mapping;
  std::string data_source_kind;    // empty: no source of its own (a rename)
  std::string data_source_config;  // JSON text handed to the kind's factory
};

class Planner {
 public:
  // Fails on a schema that does not parse or check, and on a configuration that names a type
  // or field the schema lacks or has a mapping with an empty path.
  static Result<std::shared_ptr<const Planner>> Create(std::string_view schema_text,
                                                       std::vector<FieldConfiguration> configurations);
  // The same over a schema parsed before, which the planner shares.
  static Result<std::shared_ptr<const Planner>> Create(std::shared_ptr<const Schema> schema,
                                                       std::vector<FieldConfiguration> configurations);
  const Schema& schema() const { return *schema_; }
  const std::vector<FieldConfiguration>& configurations() const { return configurations_; }
  // The schema type a configuration's type name stands for.
  const TypeDef* OwnerType(const FieldConfiguration& config) const;

 private:
  std::shared_ptr<const Schema> schema_;
  std::vector<FieldConfiguration> configurations_;
};

struct GraphQLRequest {
  std::string query;
  std::string operation_name;
  Json variables = Json::object();
};

struct ExecutionOutcome {
  enum class Kind {
    kOk,            // `result` holds {"data": ..., "errors": [...]}
    kRequestError,  // the document cannot be parsed, validated or its variables coerced
    kFailed,        // execution could not run
  };
  Kind kind = Kind::kOk;
  Json result;
  std::vector<std::string> errors;  // why, for a request error or a failure
};

class ExecutionHandler {
 public:
  // Fails when a configuration names a kind that is not registered or its factory refuses the
  // configuration text. Every operation runs within `limits`.
  static Result<std::shared_ptr<const ExecutionHandler>> Create(
      std::shared_ptr<const Planner> planner, const DataSourceRegistry& kinds,
      TemplateDirectives directives, ExecutionLimits limits = {});
  ~ExecutionHandler();

  // `request_context` is what templates read under ".request".
  ExecutionOutcome Execute(const GraphQLRequest& request, const Json& request_context) const;

  struct Plan;

 private:
  ExecutionHandler() = default;
  std::shared_ptr<const Planner> planner_;
  TemplateDirectives directives_;
  ExecutionLimits limits_;
  std::unique_ptr<Plan> plan_;
};

struct HttpReply {
  int status = 200;
  std::string body;  // empty with 400, 413 and 500
};

// GraphQL over HTTP: the body is a JSON object with "query" and optionally "operationName" and
// "variables". 200 with the JSON result (an operation stopped at one of its ExecutionLimits
// included); 413 with no body when the body is longer than kMaxRequestBytes; 400 with no body
// when it holds more than kMaxRequestValues values or is not such an object (nested deeper
// than record::kMaxJsonDepth counts as none), or the operation cannot be parsed, validated or
// planned; 500 with no body when execution fails.
HttpReply ServeGraphQL(const ExecutionHandler& handler, std::string_view body,
                       const Json& request_context);

}  // namespace orv::platform::graphql
