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
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/graphql/field_template.hpp"
#include "platform/graphql/forwarded_operation.hpp"
#include "platform/graphql/json.hpp"
#include "platform/graphql/projection.hpp"

namespace orv::platform::graphql {

// The field being resolved as the operation selects it, for a source that hands it on to
// another GraphQL server.
class SelectedField {
 public:
  virtual ForwardedOperation Forward() const = 0;

 protected:
  ~SelectedField() = default;
};

struct ResolveInput {
  const Json& arguments;  // the field's coerced arguments, by name
  const Json& object;     // the parent value (an empty object at the root)
  const Json& request;    // the HTTP request that carried the operation
  const TemplateDirectives& directives;
  // What of the answer the operation can reach; nullptr for all of it. A source that reads
  // JSON may leave out the rest.
  const Projection* projection = nullptr;
  const SelectedField* selected = nullptr;
};

// An error a source reports from where it took the answer (another GraphQL server's).
struct SourceError {
  std::string message;
  Json path = Json::array();  // below the field's own path
  Json extensions;            // null: none
};

struct ResolveOutput {
  // The answer; nullopt when the field gets no data.
  std::optional<Json> value;
  // For a field of an abstract type: the object type the answer is; empty to let the value's
  // "__typename" decide.
  std::string type_name;
  // Why there is no data, reported in the result's "errors"; empty reports nothing.
  std::string error;
  // Errors reported beside the answer (or its absence).
  std::vector<SourceError> errors;
  // The field is answered by the schema's introspection root (__Schema).
  bool introspection = false;
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual ResolveOutput Resolve(const ResolveInput& input) const = 0;
  // The members of the parent value the source's call reads: a source that forwards the
  // parent's selection asks for them too.
  virtual std::vector<std::string> ParentMembersRead() const { return {}; }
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
