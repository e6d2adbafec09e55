/*
 * Checks the front's free functions without starting a GatewayFront: the port white-list decision,
 * the 404 answer with its optional log entry, and the move of a chain from an I/O thread to a
 * worker. For the last, two chains of steps that note their thread run behind a real server, and
 * each answer is compared with the same chain served directly. The steps write to one shared list,
 * whose order tells the two servings apart.
 */
#include "gatewaylib/listener/front.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "gatewaylib/config/global.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::gatewaylib::listener {
namespace {

TEST(PortWhiteList, OwnPortsAlwaysOpenOthersByProtocol) {
  config::Config conf;
  conf.ListenPort = 8080;
  conf.ControlAPIPort = 9696;
  conf.PortWhiteListMap["http"] = config::PortWhiteList{{{8000, 8010}}, {9000}};
  // Port 8080 passes for "tcp" although only "http" has a list, because the node's own ports are
  // compared before the protocol is looked up. For the others the list decides: 8005 lies between
  // 8000 and 8010 and 9000 is listed singly, 9001 is in neither, and 8005 under "tcp" finds no
  // list.
  struct Case {
    int port;
    const char* protocol;
    bool allowed;
  } cases[] = {
      {8080, "http", true}, {9696, "http", true},  {8080, "tcp", true},  {8005, "http", true},
      {9000, "http", true}, {9001, "http", false}, {8005, "tcp", false}, {0, "http", false},
  };
  for (const auto& c : cases) {
    auto checked = CheckPortWhiteList(conf, c.port, c.protocol);
    EXPECT_EQ(static_cast<bool>(checked), c.allowed) << c.port << " " << c.protocol;
    if (!c.allowed) {
      EXPECT_EQ(checked.error().message, std::string(c.protocol) + ":" + std::to_string(c.port) +
                                             " trying to open disabled port");
    }
  }
  config::Config empty;
  empty.ListenPort = 8080;
  EXPECT_TRUE(CheckPortWhiteList(empty, 8080, "http"));
  EXPECT_FALSE(CheckPortWhiteList(empty, 8081, "http"));
  empty.DisablePortWhiteList = true;
  EXPECT_TRUE(CheckPortWhiteList(empty, 8081, "http"));
}

TEST(NotFound, AnswersAndLogsWhenAsked) {
  platform::http::Request request;
  request.method = "GET";
  request.path = "/x";
  request.remote_addr = "127.0.0.1:5000";
  for (bool track : {false, true}) {
    config::SetGlobal([&](config::Config& c) { c.Track404Logs = track; });
    test_support::LogCapture log;
    platform::http::Response response;
    Handle404(request, response);
    EXPECT_EQ(response.Status(), 404);
    EXPECT_EQ(response.Body(), "Not Found");
    // The request's version is left at its default, which must print as 1.1: Handle404 splits 11
    // into 11 / 10 = 1 and 11 % 10 = 1.
    EXPECT_EQ(log.Count("GET /x HTTP/1.1"), track ? 1 : 0);
  }
}

// A step that records the thread it ran on; a blocking one waits a moment, as a store read would.
class ThreadNoting : public middleware::Middleware {
 public:
  ThreadNoting(std::string name, bool blocking, std::mutex& mu,
               std::vector<std::pair<std::string, std::thread::id>>& seen)
      : name_(std::move(name)), blocking_(blocking), mu_(mu), seen_(seen) {}
  std::string Name() const override { return name_; }
  bool Blocking() const override { return blocking_; }
  middleware::Outcome ProcessRequest(middleware::Exchange& x, const middleware::Json&) override {
    if (blocking_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      // Steps run on the I/O thread, on a worker and on the test's own thread, so the shared list
      // needs the lock.
      std::lock_guard lock(mu_);
      seen_.emplace_back(name_, std::this_thread::get_id());
    }
    x.response.Header().Add("X-Steps", name_);
    // The steps after it, on whichever thread, read the same context.
    x.context.tracked_path += "/" + name_;
    return middleware::Outcome::Next();
  }

 private:
  std::string name_;
  bool blocking_;
  std::mutex& mu_;
  std::vector<std::pair<std::string, std::thread::id>>& seen_;
};

TEST(IoThreadFront, ARequestLeavesItsIoThreadOnlyForAStepThatWaits) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::thread::id>> seen;
  auto build = [&](bool with_blocking_step) {
    std::vector<std::shared_ptr<middleware::Middleware>> steps{
        std::make_shared<ThreadNoting>("version", false, mu, seen)};
    if (with_blocking_step) steps.push_back(std::make_shared<ThreadNoting>("auth", true, mu, seen));
    steps.push_back(std::make_shared<ThreadNoting>("headers", false, mu, seen));
    auto templates = middleware::ErrorTemplates::FromTexts({{"error.json", "{}"}});
    auto chain = middleware::Chain::Build(
        std::make_shared<middleware::ApiContext>(), steps, *templates,
        [](middleware::Exchange& x) {
          // Built from the context at the end of the chain, so "/version/auth/headers" comes out
          // only if the context went along to the worker.
          x.response.Write("served " + x.request.path + " after " + x.context.tracked_path);
        });
    EXPECT_TRUE(chain);
    return *chain;
  };
  std::map<std::string, std::shared_ptr<const middleware::Chain>> chains{
      {"/keyless", build(false)}, {"/keyed", build(true)}};
  std::thread::id io_thread;
  platform::http::ServerOptions options;
  // A single I/O thread gives one id to compare every step with.
  options.io_threads = 1;
  options.serve_inline = [&](const platform::http::Request&) {
    io_thread = std::this_thread::get_id();
    return true;
  };
  // Declared after the chains, the list and the mutex, so that it is destroyed before them: its
  // handler refers to them.
  platform::http::testing::Running server(
      [&](platform::http::Request& request, platform::http::Response& response) {
        ServeChainFromIoThread(chains.at(request.path), request, response);
      },
      options);
  for (const std::string path : {"/keyless", "/keyed"}) {
    {
      std::lock_guard lock(mu);
      seen.clear();
    }
    platform::http::testing::RawSocket client(server.port());
    client.Send("GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n");
    // Waiting for the answer puts the server's entries in `seen` ahead of those of the direct call
    // below.
    const std::string answer = client.ReadResponse();
    // The same answer as the chain gives when served straight.
    platform::http::Request request;
    request.method = "GET";
    request.path = path;
    platform::http::Response straight;
    chains.at(path)->Serve(request, straight);
    EXPECT_EQ(platform::http::testing::BodyOf(answer), straight.Body()) << path;
    EXPECT_TRUE(straight.Body().ends_with(path == "/keyed" ? "/version/auth/headers"
                                                           : "/version/headers"))
        << straight.Body();
    EXPECT_EQ(platform::http::testing::HeaderOf(answer, "X-Steps"),
              straight.Header().Get("X-Steps"))
        << path;
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), path == "/keyed" ? 6u : 4u) << path;  // served twice
    // Just the first half came through the server. For "/keyed", entry 0 ("version") must show the
    // I/O thread and entries 1 and 2 ("auth", "headers") another: once moved, the chain does not
    // go back for a step that would not wait.
    for (std::size_t i = 0; i < seen.size() / 2; ++i) {
      const auto& [name, thread] = seen[i];
      // On the I/O thread up to the step that waits; on a worker from there on.
      const bool after_wait = path == "/keyed" && i >= 1;
      EXPECT_EQ(thread == io_thread, !after_wait) << path << " " << name;
    }
  }
}

}  // namespace
}  // namespace orv::gatewaylib::listener
