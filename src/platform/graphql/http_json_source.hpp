#pragma once
// The HTTP-JSON data source: fills its URL, body and header templates, makes one call through
// a transport the user of the engine provides, reads the answer as JSON and names the answer's
// type from its status.
//
// Configuration (JSON text): {"url": template, "method": "GET", "body": template or null,
// "headers": [{"key": name, "value": template}], "default_type_name": "RequestResult",
// "status_code_type_name_mappings": [{"status_code": 200, "type_name": "ApiDefinitions"}]}.
// The type name is that of the first mapping for the answer's status, else the default.
// A template that cannot be filled (a failing directive) makes no call and gives no data.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/graphql/data_source.hpp"

namespace orv::platform::graphql {

struct HttpCall {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Result<HttpAnswer> Send(const HttpCall& call) const = 0;
};

DataSourceFactory HttpJsonDataSourceFactory(std::shared_ptr<const HttpTransport> transport);

}  // namespace orv::platform::graphql
