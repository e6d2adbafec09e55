#pragma once
// A gateway host for tests: a Redis of its own, a configuration file and a folder of API
// definitions that each test fills before it starts the host.
#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "tests/support/gateway_host/echo_upstream.hpp"
#include "tests/support/gateway_host/gateway_host_process.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::test_support {

using Json = nlohmann::json;

// The "error" member of a JSON error reply; the whole body for any other reply.
inline std::string ErrorText(const platform::curl::HttpResponse& response) {
  auto body = record::ParseJsonOrDiscarded(response.body);
  return body.is_object() && body.contains("error") ? body["error"].get<std::string>()
                                                     : response.body;
}

// The first value of a reply header, by its name in any letter case; empty when absent.
inline std::string HeaderValue(const platform::curl::HttpResponse& response,
                               const std::string& name) {
  for (const auto& h : response.headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return "";
}

class GatewayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() + "/apps");
    auto redis_host = redis_.address().substr(0, redis_.address().find(':'));
    Json conf = {{"listen_address", "127.0.0.1"},
                 {"listen_port", 0},
                 {"secret", "test-secret"},
                 {"app_path", dir_.path() + "/apps"},
                 {"template_path", dir_.path() + "/no-templates"},
                 {"storage", {{"host", redis_host}, {"port", redis_.port()}}}};
    std::ofstream(conf_path_) << record::DumpJson(conf);
  }
  // The node's configuration file as it stands.
  std::string ConfText() const {
    std::stringstream text;
    text << std::ifstream(conf_path_).rdbuf();
    return text.str();
  }
  // Merges `patch` over the node's configuration file.
  void PatchConf(const Json& patch) {
    Json conf = record::ParseJsonOrThrow(ConfText());
    conf.merge_patch(patch);
    std::ofstream(conf_path_, std::ios::trunc) << record::DumpJson(conf);
  }
  // A keyless, unversioned API whose target is the echo upstream under "/<id>/"; `extra` is
  // merged over it.
  void WriteApi(const std::string& file, const std::string& id, const std::string& listen_path,
                const Json& extra = Json::object()) {
    Json api = {{"api_id", id},
                {"name", id},
                {"use_keyless", true},
                {"proxy", {{"listen_path", listen_path}, {"target_url", upstream_.url() + "/" + id + "/"}}},
                {"version_data",
                 {{"not_versioned", true}, {"versions", {{"Default", {{"name", "Default"}}}}}}}};
    api.merge_patch(extra);
    std::ofstream(dir_.path() + "/apps/" + file, std::ios::trunc) << record::DumpJson(api);
  }
  // Merges `patch` into the configuration file (before the host starts).
  // Reloads through the control API and returns once the reload is done.
  static void ReloadAndWait(const GatewayHostProcess& host) {
    auto reloaded = Get(host.control_url() + "/orv/reload?block=true",
                        {{"X-Orv-Authorization", "test-secret"}});
    ASSERT_EQ(reloaded.status, 200) << reloaded.body;
  }
  // Adds a PEM item (certificate and key, or a public key) to the node's certificate store
  // through the control API; its id.
  static std::string AddCertificate(const GatewayHostProcess& host, const std::string& pem) {
    auto added = Send(host.url() + "/orv/certs", "POST", pem,
                      {{"X-Orv-Authorization", "test-secret"}});
    EXPECT_EQ(added.status, 200) << added.body;
    return added.status == 200 ? record::ParseJsonOrThrow(added.body)["id"].get<std::string>()
                               : std::string();
  }
  static platform::curl::HttpResponse Get(const std::string& url,
                                          std::vector<platform::curl::Header> headers = {},
                                          const std::string& method = "GET") {
    return Send(url, method, "", std::move(headers));
  }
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

  EchoUpstream upstream_;
  RedisServer redis_;
  TempDir dir_;
  std::string conf_path_ = dir_.path() + "/gateway.conf";
};

}  // namespace orv::test_support
