#include "dashboard/graphql/api/request_context.hpp"

namespace orv::dashboard::graphql::api {

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

platform::graphql::Json RequestContext(const platform::http::Request& request) {
  platform::graphql::Json headers = platform::graphql::Json::object();
  for (const auto& field : request.headers.All()) {
    std::string name = CanonicalHeaderName(field.name);
    if (!headers.contains(name)) headers[name] = std::string(field.value);
  }
  return {{"uri", request.target},
          {"method", request.method},
          {"host", std::string(request.Host())},
          {"headers", std::move(headers)}};
}

}  // namespace orv::dashboard::graphql::api
