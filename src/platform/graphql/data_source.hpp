#pragma once
// Data sources: what answers a configured field. A kind (a name such as
// "HttpJsonDataSource") is registered with a factory that turns the field's configuration
// text into a source; the engine asks the source for the field's value once per resolution.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/graphql/field_template.hpp"
#include "platform/graphql/json.hpp"
#include "platform/graphql/projection.hpp"

namespace orv::platform::graphql {

struct ResolveInput {
  const Json& arguments;  // the field's coerced arguments, by name
  const Json& object;     // the parent value (an empty object at the root)
  const Json& request;    // the HTTP request that carried the operation
  const TemplateDirectives& directives;
  // What of the answer the operation can reach; nullptr for all of it. A source that reads
  // JSON may leave out the rest.
  const Projection* projection = nullptr;
};

struct ResolveOutput {
  // The answer; nullopt when the field gets no data.
  std::optional<Json> value;
  // For a field of an abstract type: the object type the answer is; empty to let the value's
  // "__typename" decide.
  std::string type_name;
  // Why there is no data, reported in the result's "errors"; empty reports nothing.
  std::string error;
  // The field is answered by the schema's introspection root (__Schema).
  bool introspection = false;
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual ResolveOutput Resolve(const ResolveInput& input) const = 0;
};

using DataSourceFactory =
    std::function<Result<std::unique_ptr<DataSource>>(std::string_view config_json)>;

// Kind name to factory. Registering an empty name or a name twice fails.
class DataSourceRegistry {
 public:
  Status Register(std::string kind, DataSourceFactory factory);
  const DataSourceFactory* Find(std::string_view kind) const;

 private:
  std::map<std::string, DataSourceFactory, std::less<>> factories_;
};

// The source that answers a field with the introspection root; its configuration is "{}".
DataSourceFactory SchemaDataSourceFactory();

}  // namespace orv::platform::graphql
