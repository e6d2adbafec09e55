#include "gatewaylib/proxy/forwarding.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/health/health_checker.hpp"
#include "gatewaylib/proxy/chain_builder.hpp"
#include "gatewaylib/proxy/director.hpp"
#include "gatewaylib/middleware/record_hit.hpp"
#include "gatewaylib/proxy/target_url.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/echo_upstream.hpp"
#include "tests/support/platform/running_http_server.hpp"
#include "tests/support/test_socket.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using platform::http::testing::BodyOf;
using platform::http::testing::RawSocket;
using platform::http::testing::Running;

// Health samples are stored when an answer comes back from the upstream: the thread that
// stores one is the thread the exchange ran on.
class ThreadNotingHealth : public health::HealthChecker {
 public:
  Result<health::HealthCheckValues> ApiHealthValues() override { return health::HealthCheckValues{}; }
  void Init(std::shared_ptr<storage::Handler>) override {}
  void StoreCounterVal(health::HealthPrefix, const std::string&) override {
    std::lock_guard lock(mu);
    threads.push_back(std::this_thread::get_id());
  }
  std::mutex mu;
  std::vector<std::thread::id> threads;
};

ApiRuntime Runtime(const std::string& target, std::shared_ptr<health::HealthChecker> health) {
  apidef::APIDefinition definition;
  definition.APIID = "forward";
  definition.Proxy.ListenPath = "/";
  definition.UseKeylessAccess = true;
  definition.VersionData.NotVersioned = true;
  ApiRuntime api;
  auto compiled = apispec::MakeSpec(definition, config::Global());
  auto conf = std::make_shared<config::Config>();
  conf->HealthCheck.EnableHealthChecks = true;
  compiled->GlobalConfig = conf;
  compiled->Health = std::move(health);
  api.spec = std::move(compiled);
  auto parsed = ParseTargetUrl(target);
  EXPECT_TRUE(parsed);
  api.director = std::make_shared<Director>(api.spec, *parsed);
  auto context = std::make_shared<middleware::ApiContext>();
  context->spec = api.spec;
  api.context = context;
  api.templates = *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  return api;
}

// A front as the node runs it for API requests: served on the I/O thread that read them, their
// bodies streamed as they arrive.
platform::http::ServerOptions InlineWithStreamedBodies(platform::http::ServerOptions options = {}) {
  options.serve_inline = [](const platform::http::Request&) { return true; };
  options.stream_body = options.serve_inline;
  return options;
}

// Each request forwarded to `api`'s upstream from its I/O thread.
platform::http::Handler ForwardTo(const ApiRuntime& api) {
  return [&api](platform::http::Request& request, platform::http::Response& response) {
    ctx::RequestContext context;
    middleware::Exchange x{request, response, context, *api.context, false};
    ForwardUpstream(x, api);
  };
}

// A request served on its I/O thread is forwarded, answered and recorded there, with that
// thread's upstream client; one whose handler runs on a worker has its exchange handed back to
// its connection's I/O thread all the same.
TEST(Forwarding, TheExchangeRunsOnTheIoThreadThatReadTheRequest) {
  Running upstream([](platform::http::Request& request, platform::http::Response& response) {
    response.Write("up " + request.path);
  });
  auto health = std::make_shared<ThreadNotingHealth>();
  const ApiRuntime api = Runtime("http://127.0.0.1:" + std::to_string(upstream.port()), health);
  for (const bool inline_handler : {true, false}) {
    std::mutex mu;
    std::thread::id io_thread, handler_thread;
    platform::http::ServerOptions options;
    options.io_threads = 2;
    options.serve_inline = [&](const platform::http::Request&) {
      std::lock_guard lock(mu);
      io_thread = std::this_thread::get_id();
      return inline_handler;
    };
    Running front(
        [&](platform::http::Request& request, platform::http::Response& response) {
          {
            std::lock_guard lock(mu);
            handler_thread = std::this_thread::get_id();
          }
          ctx::RequestContext context;
          middleware::Exchange x{request, response, context, *api.context, !inline_handler};
          ForwardUpstream(x, api);
        },
        options);
    // Connections land on both I/O threads in turn.
    for (int i = 0; i < 4; ++i) {
      {
        std::lock_guard lock(health->mu);
        health->threads.clear();
      }
      RawSocket client(front.port());
      const std::string path = "/r" + std::to_string(i);
      client.Send("GET " + path + " HTTP/1.1\r\nHost: f\r\n\r\n");
      const std::string answer = client.ReadResponse();
      EXPECT_EQ(BodyOf(answer), "up " + path);
      std::lock_guard lock(mu), noted(health->mu);
      EXPECT_EQ(handler_thread == io_thread, inline_handler);
      ASSERT_EQ(health->threads.size(), 1u) << path;
      EXPECT_EQ(health->threads[0], io_thread) << (inline_handler ? "inline " : "worker ") << path;
    }
  }
}

// A body larger than the front holds in memory at once goes on to the upstream as it arrives,
// whole and in order, with a stated length or chunked, while the gateway holds no more than a
// piece or two of it; a body past the front's limit is refused with 413.
TEST(Forwarding, ARequestBodyStreamsToTheUpstreamInBoundedMemory) {
  Running upstream([](platform::http::Request& request, platform::http::Response& response) {
    // The body's length and a position-weighted sum of its bytes: a lost, doubled or
    // reordered piece changes the answer.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < request.body.size(); ++i) {
      sum += (i % 251 + 1) * static_cast<unsigned char>(request.body[i]);
    }
    response.Write(std::to_string(request.body.size()) + " " + std::to_string(sum) + " " +
                   std::string(request.headers.Get("Transfer-Encoding")));
  });
  const ApiRuntime api = Runtime("http://127.0.0.1:" + std::to_string(upstream.port()),
                                 std::make_shared<ThreadNotingHealth>());
  platform::http::ServerOptions options;
  options.max_body_bytes = 6 << 20;
  Running front(ForwardTo(api), InlineWithStreamedBodies(options));
  auto body_of = [](std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return body;
  };
  auto expected = [](const std::string& body, std::string_view coding) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
      sum += (i % 251 + 1) * static_cast<unsigned char>(body[i]);
    }
    return std::to_string(body.size()) + " " + std::to_string(sum) + " " + std::string(coding);
  };
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    int status;
  } cases[] = {
      {"stated length", 5 << 20, false, 200},
      {"chunked", 5 << 20, true, 200},
      {"chunked past the limit", 7 << 20, true, 413},
  };
  for (const auto& c : cases) {
    const std::string body = body_of(c.size);
    std::string wire = "POST /upload HTTP/1.1\r\nHost: f\r\n";
    if (c.chunked) {
      wire += "Transfer-Encoding: chunked\r\n\r\n";
      for (std::size_t at = 0; at < body.size(); at += 100000) {
        const std::string piece = body.substr(at, 100000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        wire += size + piece + "\r\n";
      }
      wire += "0\r\n\r\n";
    } else {
      wire += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    RawSocket client(front.port());
    client.Send(wire);
    const std::string answer = client.ReadResponse(std::chrono::seconds(30));
    ASSERT_EQ(platform::http::testing::StatusOf(answer), c.status) << c.name << ": " << answer;
    if (c.status == 200) {
      EXPECT_EQ(BodyOf(answer), expected(body, c.chunked ? "chunked" : "")) << c.name;
    }
  }
  EXPECT_GT(PeakRequestBodyBytesHeld(), 0u);
  EXPECT_LE(PeakRequestBodyBytesHeld(), 512u << 10) << "the gateway held the body whole";
}

// An upstream that answers without reading the body (a refusal, a fixed reply): the client is
// answered once the rest of its body has been read, and its connection carries its next request.
TEST(Forwarding, AnAnswerBeforeTheWholeBodyKeepsTheClientsConnection) {
  platform::http::ServerOptions upstream_options;
  upstream_options.stream_body = [](const platform::http::Request&) { return true; };
  Running upstream(
      [](platform::http::Request& request, platform::http::Response& response) {
        response.WriteHeader(403);
        response.Write("refused " + request.path);
      },
      upstream_options);
  const ApiRuntime api = Runtime("http://127.0.0.1:" + std::to_string(upstream.port()),
                                 std::make_shared<ThreadNotingHealth>());
  Running front(ForwardTo(api), InlineWithStreamedBodies());
  RawSocket client(front.port());
  const std::string body(3 << 20, 'b');
  for (const std::string path : {"/first", "/second"}) {
    ASSERT_TRUE(client.Send("PUT " + path + " HTTP/1.1\r\nHost: f\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body))
        << path;
    const std::string answer = client.ReadResponse(std::chrono::seconds(30));
    EXPECT_EQ(platform::http::testing::StatusOf(answer), 403) << path;
    EXPECT_EQ(BodyOf(answer), "refused " + path);
  }
}

// A client that leaves while the upstream is still working ends the exchange, and the
// request is recorded as 499 "Client closed request" (the upstream's late answer is not).
TEST(Forwarding, AClientThatLeavesIsRecordedAs499) {
  test_support::EchoUpstream upstream;
  config::SetGlobal([](config::Config& c) { c.EnableAnalytics = true; });
  auto d = std::make_shared<apidef::APIDefinition>();
  ASSERT_TRUE(record::FromJson(
      record::DumpJson(record::Json{
          {"api_id", "left"},
          {"name", "left"},
          {"use_keyless", true},
          {"proxy", {{"listen_path", "/left/"}, {"target_url", upstream.url()}}},
          {"version_data",
           {{"not_versioned", true}, {"versions", {{"Default", {{"name", "Default"}}}}}}}}),
      *d));
  auto templates =
      *middleware::ErrorTemplates::FromTexts({{"error.json", R"({"error":"{{.Message}}"})"}});
  auto world = loader::LoadApps({d}, nullptr, MakeChainFactory({.success = ForwardUpstream}),
                                templates);
  platform::http::testing::Running gateway(
      [&](platform::http::Request& request, platform::http::Response& response) {
        auto found = world->router.Find(request.Host(), request.path);
        ASSERT_TRUE(found);
        world->routes[found->target].chain->Serve(request, response);
      });
  middleware::AnalyticsQueue::Global().Drain(1000);

  {
    platform::http::testing::RawSocket client(gateway.port());
    client.Send("GET /left/x?sleep_ms=1000 HTTP/1.1\r\nHost: h\r\n\r\n");
    for (int i = 0; i < 1000 && upstream.hits() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(upstream.hits(), 1);
  }  // the client leaves

  std::vector<int> codes;
  for (int i = 0; i < 1000 && codes.empty(); ++i) {
    for (const auto& r : middleware::AnalyticsQueue::Global().Drain(10)) codes.push_back(r.ResponseCode);
    if (codes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the upstream's answer: nothing else is recorded for the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  for (const auto& r : middleware::AnalyticsQueue::Global().Drain(10)) codes.push_back(r.ResponseCode);
  EXPECT_EQ(codes, std::vector<int>{499});
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
