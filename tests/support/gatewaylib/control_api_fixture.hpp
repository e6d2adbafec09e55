/*
 * Gives a test the whole control API in its own process, with no HTTP socket between them. SetUp
 * resets the process-wide configuration and points the shared Redis slots and the notifier at
 * redis_. The first Call mounts the API from the global configuration and Services(), and later
 * calls reuse it until Configure drops it. LoadApis swaps the world_ snapshot instead, which the
 * mounted API reads through a callback, so it needs no new mount.
 */
#pragma once
// The control API in process over a real redis-server, for tests: a node's configuration,
// the APIs it has loaded, and calls through the whole pipeline (path check, guards, routes).
//
//   class Keys : public ControlApiFixture {};
//   TEST_F(Keys, X) {
//     Configure([](config::Config& c) { c.HashKeys = true; });
//     LoadApis({Api("a1", "o1")});
//     auto r = Call("POST", "/orv/keys/create", R"({"org_id":"o1"})");
//     redis_.Command({"GET", "apikey-..."});
//   }
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/control_api.hpp"
#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_slots.hpp"
#include "lib/record/json_text.hpp"
#include "platform/http/message/url.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::test_support {

class ControlApiFixture : public ::testing::Test {
 protected:
  // Serves as the configured Secret, the header Call sends and the certificate manager's secret. A
  // test that configures another Secret has to clear with_secret and pass its own header.
  static constexpr const char* kSecret = "test-secret";

  void SetUp() override {
    using namespace gatewaylib;
    config::SetGlobal([](config::Config& c) {
      // Starting from a default Config drops whatever an earlier test in this process left in the
      // global one.
      c = config::Config{};
      c.Secret = kSecret;
      c.NodeSecret = "node-secret";
    });
    platform::redis::Options options;
    options.addrs = {redis_.address()};
    client_ = platform::redis::NewClient(options);
    storage::RedisSlots::Shared()->SetClients(client_, nullptr);
    storage::RedisSlots::Shared()->Check();
    notify::SetMainNotifier(std::make_shared<notify::RedisNotifier>(
        std::make_shared<storage::RedisCluster>(client_, ""),
        std::string(notify::kClusterChannel)));
    world_ = std::make_shared<loader::World>();
  }
  void TearDown() override {
    // Comes first, while the notifier and the configuration are still in place; redis_ and the
    // other members are destroyed only after TearDown.
    gatewaylib::session::SessionManager::WaitForQuotaResets();
    gatewaylib::notify::SetMainNotifier(nullptr);
    gatewaylib::config::SetGlobal(gatewaylib::config::Config{});
  }

  // Changes the node's configuration; the next call mounts the control API again.
  void Configure(const std::function<void(gatewaylib::config::Config&)>& edit) {
    gatewaylib::config::SetGlobal(edit);
    // The mounted API and its stores were made from the old configuration. world_ is untouched, so
    // APIs loaded earlier stay.
    api_.reset();
  }

  static gatewaylib::apidef::APIDefinition Api(const std::string& id, const std::string& org) {
    gatewaylib::apidef::APIDefinition api;
    api.APIID = id;
    api.OrgID = org;
    api.Name = id;
    api.Proxy.ListenPath = "/" + id + "/";
    return api;
  }
  void LoadApis(const std::vector<gatewaylib::apidef::APIDefinition>& apis) {
    auto world = std::make_shared<gatewaylib::loader::World>();
    for (const auto& api : apis) {
      // Read before the push, so the size is the position this API is about to get: 0 for the
      // first, 1 for the second. With a repeated id, by_id points to the later entry.
      world->by_id[api.APIID] = world->apis.size();
      world->apis.push_back(
          {std::make_shared<const gatewaylib::apidef::APIDefinition>(api), nullptr});
    }
    // Pairs with the atomic_load in Services(): a reader gets the old list or the new one, and its
    // pointer keeps that list alive.
    std::atomic_store(&world_, std::shared_ptr<const gatewaylib::loader::World>(world));
  }

  // Services as a node's start-up makes them; tests may replace parts before the first call.
  gatewaylib::controlapi::NodeServices Services() {
    auto services = gatewaylib::controlapi::MakeStores(*gatewaylib::config::Global());
    services.apis = [this] { return std::atomic_load(&world_); };
    // Reload requests are only counted here; the list of APIs changes through LoadApis.
    services.queue_reload = [this] { ++reloads_queued_; };
    services.reload_and_wait = [this] { ++reloads_waited_; };
    services.certs = gatewaylib::certs::NewCertificateManager(
        {.storage = std::make_shared<gatewaylib::storage::RedisCluster>(client_, "cert-"),
         .secret = kSecret});
    return services;
  }

  struct Headers {
    std::vector<std::pair<std::string, std::string>> fields;
    bool with_secret = true;
  };
  platform::http::Response Call(const std::string& method, const std::string& target,
                                const std::string& body = "") {
    return Call(method, target, body, Headers{});
  }
  platform::http::Response Call(const std::string& method, const std::string& target,
                                const std::string& body, Headers headers) {
    // An api_ that a test has loaded itself, say with altered Services(), is kept until the next
    // Configure.
    if (!api_)
      api_ = gatewaylib::controlapi::ControlApi::Load(*gatewaylib::config::Global(), Services());
    platform::http::Request request;
    request.method = method;
    request.target = target;
    platform::http::SplitTarget(target, request.path, request.raw_query);
    request.body = body;
    request.remote_addr = "127.0.0.1:40000";
    if (headers.with_secret) request.headers.Set("X-Orv-Authorization", kSecret);
    for (const auto& [name, value] : headers.fields) request.headers.Add(name, value);
    platform::http::Response response;
    api_->Serve(request, response);
    return response;
  }
  // The reply's JSON (the body without its final newline).
  static nlohmann::json Body(const platform::http::Response& response) {
    return record::ParseJsonOrThrow(response.Body());
  }
  std::string Redis(const std::vector<std::string>& command) { return redis_.Command(command); }

  // Declared before client_ and api_, so it is destroyed after them and the server object outlives
  // its users.
  RedisServer redis_;
  std::shared_ptr<platform::redis::Client> client_;
  std::shared_ptr<const gatewaylib::loader::World> world_;
  std::shared_ptr<const gatewaylib::controlapi::ControlApi> api_;
  int reloads_queued_ = 0;
  int reloads_waited_ = 0;
};

}  // namespace orv::test_support
