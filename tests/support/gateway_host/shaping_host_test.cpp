// The request-shaping steps on a running node: size limits, JSON validation, URL rewrites,
// header and method transforms, as a client and the upstream see them.
#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {
namespace {

class ShapingHost : public GatewayHost {
 protected:
  static platform::curl::HttpResponse Send(const std::string& url, const std::string& method,
                                           const std::string& body,
                                           std::vector<platform::curl::Header> headers = {}) {
    platform::curl::HttpRequest request;
    request.url = url;
    request.method = method;
    request.body = body;
    request.headers = std::move(headers);
    request.no_proxy = true;
    auto response = platform::curl::Perform(request);
    if (!response) throw std::runtime_error(response.error().message);
    return *response;
  }
  // The error handler's message, or the echo's record of the request.
  static Json Answer(const platform::curl::HttpResponse& response) {
    return record::ParseJsonOrThrow(response.body);
  }
  static Json Paths(const Json& extended_paths, const Json& version_fields = Json::object()) {
    Json version = {{"name", "Default"}, {"use_extended_paths", true},
                    {"extended_paths", extended_paths}};
    version.merge_patch(version_fields);
    return {{"version_data", {{"versions", {{"Default", version}}}}}};
  }
};

TEST_F(ShapingHost, SizeLimitsAndJsonValidation) {
  WriteApi("limits.json", "limits", "/limits/",
           Paths({{"size_limits", {{{"path", "/upload"}, {"method", "POST"}, {"size_limit", 5}}}}},
                 {{"global_size_limit", 10}}));
  Json schema = {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}};
  WriteApi("users.json", "users", "/users-api/",
           Paths({{"validate_json",
                   {{{"path", "/users"}, {"method", "POST"}, {"schema", schema}}}}}));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  struct Case {
    std::string name, method, path, body;
    std::vector<platform::curl::Header> headers;
    int status;
    std::string error;  // a prefix of the error message; empty: the upstream answers
  } cases[] = {
      {"20 bytes over the global limit", "POST", "/limits/x", std::string(20, 'a'), {}, 400,
       "Request is too large"},
      {"within the global limit", "POST", "/limits/x", std::string(10, 'a'), {}, 200, ""},
      {"over the path's limit", "POST", "/limits/upload", std::string(6, 'a'), {}, 400,
       "Request is too large"},
      {"no Content-Length", "GET", "/limits/x", "", {}, 411,
       "Content length is required for this request"},
      {"chunked body", "POST", "/limits/x", "abc", {{"Transfer-Encoding", "chunked"}}, 411,
       "Content length is required for this request"},
      {"name not a string", "POST", "/users-api/users", R"({"name":5})", {}, 422, "name: "},
      {"not json", "POST", "/users-api/users", "not json", {}, 400, "JSON parsing error: "},
      {"valid", "POST", "/users-api/users", R"({"name":"ann"})", {}, 200, ""},
      {"other method", "PUT", "/users-api/users", "not json", {}, 200, ""},
  };
  for (const auto& c : cases) {
    auto response = Send(host.url() + c.path, c.method, c.body, c.headers);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    Json answer = Answer(response);
    if (c.error.empty()) {
      EXPECT_EQ(answer["body"], c.body) << c.name;  // the upstream got the body whole
    } else {
      std::string message = answer.value("error", "");
      EXPECT_TRUE(message.starts_with(c.error)) << c.name << ": " << message;
    }
  }
  // One message, naming the field.
  auto refused = Answer(Send(host.url() + "/users-api/users", "POST", R"({"name":5})"));
  EXPECT_EQ(refused["error"].get<std::string>().find(';'), std::string::npos);
}

TEST_F(ShapingHost, BodiesThatAreNotJson) {
  Json schema = {{"type", "object"}, {"required", {"name"}}};
  WriteApi("users.json", "users", "/u/",
           Paths({{"validate_json",
                   {{{"path", "/users"}, {"method", "POST"}, {"schema", schema}}}}}));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  struct Case {
    std::string name, body;
    int status;
  } cases[] = {
      {"empty", "", 400},
      {"cut short", R"({"name":)", 400},
      {"bare word", "nul", 400},
      {"not UTF-8 outside a string", "\xff\xfe", 400},
      {"nested past the decoder's depth", std::string(5000, '[') + std::string(5000, ']'), 400},
      {"a number where an object is wanted", "5", 422},
      {"a lone string", R"("name")", 422},
      {"control character in a string", "{\"name\":\"a\x01\"}", 400},
  };
  for (const auto& c : cases) {
    auto response = Send(host.url() + "/u/users", "POST", c.body);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
  }
  // Still serving.
  EXPECT_EQ(Send(host.url() + "/u/users", "POST", R"({"name":1})").status, 200);
}

}  // namespace
}  // namespace orv::test_support
