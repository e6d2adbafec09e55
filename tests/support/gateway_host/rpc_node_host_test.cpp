// A worker node that takes its definitions and policies from the management service over the
// RPC link: it loads, reloads when the service says so, keeps backups, serves from them while
// the service refuses it, and takes up the service's definitions again when it is let back in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/gatewaylib/remote_functions_service.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {
namespace {

using gatewaylib::rpc::Value;

// The service's side: logins accepted only while `accept` holds; every other call of a node
// that has not logged in since is refused with "Access Denied", as the service does.
class ManagementService {
 public:
  ManagementService()
      : service_({{"Login", [this](const Value&) -> Result<Value> {
                     logged_in_ = accept_.load();
                     return Value(accept_.load());
                   }},
                  {"SetKey", Guarded([](const Value&) { return Value(true); })},
                  {"GetKeySpaceUpdate", Guarded([](const Value&) { return Value(); })},
                  {"GetPolicies", Guarded([](const Value&) { return Value("[]"); })},
                  {"GetApiDefinitions", Guarded([this](const Value&) {
                     std::lock_guard lock(mu_);
                     return Value(definitions_);
                   })},
                  {"CheckReload", Guarded([this](const Value&) {
                     return Value(reload_.exchange(false));
                   })}}) {}

  std::string address() { return service_->address(); }
  void Accept(bool accept) {
    accept_ = accept;
    if (!accept) logged_in_ = false;
  }
  void SetDefinitions(std::string text) {
    std::lock_guard lock(mu_);
    definitions_ = std::move(text);
  }
  void TellToReload() { reload_ = true; }
  std::size_t DefinitionCalls() { return service_.RequestsOf("GetApiDefinitions").size(); }

 private:
  RemoteFunctionsService::Answer Guarded(std::function<Value(const Value&)> answer) {
    return [this, answer](const Value& request) -> Result<Value> {
      if (!logged_in_) return Fail("Access Denied");
      return answer(request);
    };
  }

  std::atomic<bool> accept_{true};
  std::atomic<bool> logged_in_{false};
  std::atomic<bool> reload_{false};
  std::mutex mu_;
  std::string definitions_ = "[]";
  RemoteFunctionsService service_;
};

class RpcNodeHost : public GatewayHost {
 protected:
  // Stored definitions of keyless APIs "/<id>/" on the echo upstream.
  std::string Definitions(const std::vector<std::string>& ids) {
    Json list = Json::array();
    for (const auto& id : ids) {
      list.push_back({{"api_id", id},
                      {"name", id},
                      {"use_keyless", true},
                      {"proxy", {{"listen_path", "/" + id + "/"},
                                 {"target_url", upstream_.url() + "/" + id + "/"}}},
                      {"version_data",
                       {{"not_versioned", true},
                        {"versions", {{"Default", {{"name", "Default"}}}}}}}});
    }
    return record::DumpJson(list);
  }
  void UseService(ManagementService& service) {
    PatchConf({{"slave_options",
                {{"use_rpc", true},
                 {"connection_string", service.address()},
                 {"api_key", "node-api-key"},
                 {"rpc_key", "org1"},
                 {"rpc_pool_size", 1}}},
               {"policies", {{"policy_source", "rpc"}}}});
  }
  // Waits until the node answers the path with `status`.
  void WaitFor(const GatewayHostProcess& host, const std::string& path, long status) {
    while (Get(host.url() + path).status != status) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST_F(RpcNodeHost, LoadsReloadsKeepsBackupsAndRunsOnThemInAnEmergency) {
  ManagementService service;
  service.SetDefinitions(Definitions({"r1"}));
  UseService(service);
  {
    GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
    WaitFor(host, "/r1/x", 200);
    EXPECT_EQ(redis_.Command({"EXISTS", "rpc:node-definition-backup:"}), "1");
    // The reload poll: a new definition is served once the service says to reload.
    service.SetDefinitions(Definitions({"r1", "r2"}));
    EXPECT_EQ(Get(host.url() + "/r2/x").status, 404);
    service.TellToReload();
    WaitFor(host, "/r2/x", 200);
  }

  // The service refuses the node: it starts from its backup without asking for definitions.
  service.Accept(false);
  service.SetDefinitions(Definitions({"r1", "r2", "r3"}));
  auto asked = service.DefinitionCalls();
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  WaitFor(host, "/r2/x", 200);
  EXPECT_EQ(Get(host.url() + "/r3/x").status, 404);
  EXPECT_EQ(service.DefinitionCalls(), asked);

  // Let back in, the node logs in again and reloads from the service.
  service.Accept(true);
  WaitFor(host, "/r3/x", 200);
}

// A service that takes connections and never answers holds a login for the call's whole time
// limit, again and again (four logins, two minutes, before the node serves from its backups):
// a node told to stop meanwhile stops within a few seconds.
TEST_F(RpcNodeHost, AStopWaitsForNoAnswerOfASilentService) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(silent, 64), 0);  // the kernel takes the connections; nothing answers
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  PatchConf({{"slave_options",
              {{"use_rpc", true},
               {"connection_string", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))},
               {"api_key", "node-api-key"},
               {"rpc_key", "org1"},
               {"rpc_pool_size", 1}}},
             {"policies", {{"policy_source", "rpc"}}}});
  {
    const int after_ms = 1000;  // in its first login call
    std::string program = ORV_GATEWAY_HOST;
    std::string conf = conf_path_;
    std::string flag = "--conf";
    char* argv[] = {program.data(), flag.data(), conf.data(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto took = std::chrono::steady_clock::now() - asked;
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    // The call's time limit is 30 s; a stop that waited for it once would take longer than this.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status)) << status;
  }
  ::close(silent);
}

}  // namespace
}  // namespace orv::test_support
