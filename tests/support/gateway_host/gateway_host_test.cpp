/*
 * Starts the real gateway program on files the tests write and checks what a client sees over
 * HTTP, along with the program's exit status. A test writes its API definitions and settings first
 * and then starts the node, because a node that is already running takes up changed files only
 * after SIGHUP. A reload finishes some time after the signal, so the tests either poll for its
 * effect or keep sending requests while reloads go on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/program.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::test_support {
namespace {

TEST_F(GatewayHost, ServesApisHealthAnd404) {
  WriteApi("a.json", "short", "/a/");
  WriteApi("b.json", "long", "/a/b/");
  WriteApi("c.json", "twin1", "/same/");
  WriteApi("d.json", "twin2", "/same/");
  // An API with an empty listen path must not keep the other four from being served.
  std::ofstream(dir_.path() + "/apps/e.json")
      << R"({"api_id": "bad", "proxy": {"listen_path": ""}})";
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  // The longer listen path wins: "/a/b/x" fits both "/a/" and "/a/b/" and goes to "long". Two APIs
  // that claim "/same/" are told apart by a suffix made of "-" and the API id.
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
      EXPECT_EQ(record::ParseJsonOrThrow(response.body)["api_id"], c.api_id) << c.path;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(host.temp_dir()));
  // Read while the node runs, since the check below comes after Stop.
  std::string temp_dir = host.temp_dir();
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(temp_dir));
}

TEST_F(GatewayHost, ReloadsUnderTrafficLoseNoRequest) {
  WriteApi("a.json", "api", "/api/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  std::atomic<bool> done{false};
  std::thread reloads([&] {
    // Up to 20 reloads at 100 ms intervals, fewer when the requests finish first.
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
  // Any of the written ids will do, as which reload came last depends on timing.
  EXPECT_TRUE(
      record::ParseJsonOrThrow(extra.body)["api_id"].get<std::string>().starts_with("extra"));
}

TEST_F(GatewayHost, ABadPolicyFileKeepsApisFromLoading) {
  WriteApi("a.json", "api", "/api/");
  std::ofstream(dir_.path() + "/policies.json") << "not json";
  auto conf = record::ParseJsonOrThrow(ConfText());
  conf["policies"] = {{"policy_record_name", dir_.path() + "/policies.json"}};
  std::ofstream(conf_path_, std::ios::trunc) << record::DumpJson(conf);
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  EXPECT_EQ(Get(host.url() + "/api/x").status, 404);

  std::ofstream(dir_.path() + "/policies.json", std::ios::trunc) << R"({"p1": {"rate": 1}})";
  host.Signal(SIGHUP);
  int status = 404;
  // Polls for at most 100 times 50 ms, about 5 s, and stops at the first status other than 404.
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

// A node that takes its configuration from the server cannot start without its node secret.
TEST_F(GatewayHost, EndsWithoutTheNodeSecretOfTheServer) {
  PatchConf({{"use_db_app_configs", true},
             {"db_app_conf_options", {{"connection_string", "http://127.0.0.1:1"}}}});
  auto run = test::RunProgram(ORV_GATEWAY_HOST, {"--conf", conf_path_});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Node secret is not set, required for dashboard connection"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace orv::test_support
