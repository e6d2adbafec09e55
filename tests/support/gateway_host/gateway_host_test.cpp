#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/record/json.hpp"
#include "platform/curl/http_client.hpp"
#include "tests/support/gateway_host/gateway_host_process.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::test_support {
namespace {

using Json = nlohmann::json;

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
    std::ofstream(conf_path_) << conf.dump();
  }
  void WriteApi(const std::string& file, const std::string& id, const std::string& listen_path,
                bool keyless = false) {
    Json api = {{"api_id", id},
                {"name", id},
                {"use_keyless", keyless},
                {"proxy", {{"listen_path", listen_path}}}};
    std::ofstream(dir_.path() + "/apps/" + file) << api.dump();
  }
  static platform::curl::HttpResponse Get(const std::string& url) {
    platform::curl::HttpRequest request;
    request.url = url;
    request.no_proxy = true;
    auto response = platform::curl::Perform(request);
    if (!response) throw std::runtime_error(response.error().message);
    return *response;
  }

  RedisServer redis_;
  TempDir dir_;
  std::string conf_path_ = dir_.path() + "/gateway.conf";
};

TEST_F(GatewayHost, ServesApisHealthAnd404) {
  WriteApi("a.json", "short", "/a/");
  WriteApi("b.json", "long", "/a/b/");
  WriteApi("c.json", "twin1", "/same/");
  WriteApi("d.json", "twin2", "/same/");
  std::ofstream(dir_.path() + "/apps/e.json")
      << R"({"api_id": "bad", "proxy": {"listen_path": ""}})";
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  struct Case {
    std::string path;
    int status;
    std::string api_id;  // empty: the body is checked instead
    std::string body;
  } cases[] = {
      {"/a/b/x", 200, "long", ""},
      {"/a/x", 200, "short", ""},
      {"/same/-twin1/x", 200, "twin1", ""},
      {"/same/-twin2/x", 200, "twin2", ""},
      {"/nothing", 404, "", "Not Found"},
      {"/hello", 200, "",
       "{\"status\":\"pass\",\"version\":\"v3.0.1\",\"description\":\"Orv GW\"}\n"},
  };
  for (const auto& c : cases) {
    auto response = Get(host.url() + c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    if (c.api_id.empty()) {
      EXPECT_EQ(response.body, c.body) << c.path;
    } else {
      EXPECT_EQ(Json::parse(response.body)["api_id"], c.api_id) << c.path;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(host.temp_dir()));
  std::string temp_dir = host.temp_dir();
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(temp_dir));
}

TEST_F(GatewayHost, KeylessRequestsStayOnTheirIoThreadOthersMoveToAWorker) {
  WriteApi("open.json", "open", "/open/", true);
  WriteApi("keyed.json", "keyed", "/keyed/", false);
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  for (int i = 0; i < 20; ++i) {
    auto open = Json::parse(Get(host.url() + "/open/x").body);
    auto keyed = Json::parse(Get(host.url() + "/keyed/x").body);
    ASSERT_EQ(open["served_on"], "io");
    ASSERT_EQ(keyed["served_on"], "worker");
    EXPECT_EQ(open["api_id"], "open");
    EXPECT_EQ(keyed["api_id"], "keyed");
    EXPECT_EQ(keyed["listen_path"], "/keyed/");
  }
}

TEST_F(GatewayHost, ReloadsUnderTrafficLoseNoRequest) {
  WriteApi("a.json", "api", "/api/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::atomic<bool> done{false};
  std::thread reloads([&] {
    for (int i = 0; i < 20 && !done; ++i) {
      WriteApi("extra.json", "extra" + std::to_string(i), "/extra/");
      host.Signal(SIGHUP);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  int answered = 0;
  for (int i = 0; i < 300; ++i) {
    auto response = Get(host.url() + "/api/x");
    ASSERT_EQ(response.status, 200) << response.body;
    ++answered;
  }
  done = true;
  reloads.join();
  EXPECT_EQ(answered, 300);
  auto extra = Get(host.url() + "/extra/");
  EXPECT_EQ(extra.status, 200);
  EXPECT_TRUE(Json::parse(extra.body)["api_id"].get<std::string>().starts_with("extra"));
}

TEST_F(GatewayHost, ABadPolicyFileKeepsApisFromLoading) {
  WriteApi("a.json", "api", "/api/");
  std::ofstream(dir_.path() + "/policies.json") << "not json";
  auto conf = Json::parse(std::ifstream(conf_path_));
  conf["policies"] = {{"policy_record_name", dir_.path() + "/policies.json"}};
  std::ofstream(conf_path_, std::ios::trunc) << conf.dump();
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  EXPECT_EQ(Get(host.url() + "/api/x").status, 404);

  std::ofstream(dir_.path() + "/policies.json", std::ios::trunc) << R"({"p1": {"rate": 1}})";
  host.Signal(SIGHUP);
  int status = 404;
  for (int i = 0; i < 100 && status == 404; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = Get(host.url() + "/api/x").status;
  }
  EXPECT_EQ(status, 200);
}

TEST_F(GatewayHost, RefusesAConfigurationThatIsNotJson) {
  std::ofstream(conf_path_, std::ios::trunc) << "listen_port: 8080";
  EXPECT_THROW(GatewayHostProcess(ORV_GATEWAY_HOST, conf_path_), std::runtime_error);
}

}  // namespace
}  // namespace orv::test_support
