// The session limiter's cost per request, by method, at rates 10, 100 and 1,000 per second
// (a key that keeps sending past its rate is refused as often as it passes), and the cost of
// issuing an OAuth token (client credentials: client check, token, grant, key session).
// Against a redis-server of its own on a free loopback port.
//
//   orv_bench_limiter [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/oauth/manager.hpp"
#include "gatewaylib/oauth/redis_storage.hpp"
#include "gatewaylib/ratelimit/session_limiter.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "platform/redis/client.hpp"
#include "platform/redis/pipelined_connection.hpp"
#include "tests/support/redis_server.hpp"

namespace {

namespace gw = orv::gatewaylib;
namespace redis = orv::platform::redis;
using gw::ratelimit::LimitRequest;
using gw::ratelimit::LimitVerdict;
using gw::ratelimit::SessionLimiter;

// The server starts on the first call and is then shared by every benchmark in the process. That
// is why each of them sends FLUSHALL before its own setup.
orv::test_support::RedisServer* Redis() {
  static auto* server = new orv::test_support::RedisServer();
  return server;
}

std::shared_ptr<redis::Client> Client() {
  redis::Options options;
  options.addrs = {Redis()->address()};
  return redis::NewClient(options);
}

// Used as a benchmark argument, so the rows show the number: mode:0 is kInMemory and mode:3 is
// kQuota. Reordering the values changes what the printed rows mean.
enum Mode { kInMemory, kWindow, kSentinel, kQuota };

// Turns on at most one of the two limiter flags. kInMemory and kQuota leave both off; what sets
// kQuota apart is the session, not the configuration.
gw::config::Config ConfFor(int mode) {
  gw::config::Config conf{};
  conf.EnableRedisRollingLimiter = mode == kWindow;
  conf.EnableSentinelRateLimiter = mode == kSentinel;
  return conf;
}

// Puts the same figure into either the rate or the quota. For rate 100, kQuota gives Rate 0 and
// QuotaMax 100 with a renewal of one second, while the other modes give Rate 100 and QuotaMax -1.
gw::user::SessionState SessionFor(int mode, double rate) {
  gw::user::SessionState session;
  session.Rate = mode == kQuota ? 0 : rate;
  session.Per = 1;
  session.QuotaMax = mode == kQuota ? static_cast<std::int64_t>(rate) : -1;
  session.QuotaRenewalRate = 1;
  session.LastUpdated = "1";
  return session;
}

// Blocking, over the store: one request at a time.
void ForwardBlocking(benchmark::State& state) {
  int mode = static_cast<int>(state.range(0));
  double rate = static_cast<double>(state.range(1));
  // Clears the counters of earlier rows, and of earlier calls of this one, since the library may
  // call the function several times while it settles the iteration count.
  Redis()->Command({"FLUSHALL"});
  gw::storage::RedisCluster store(Client());
  SessionLimiter limiter;
  auto conf = ConfFor(mode);
  auto session = SessionFor(mode, rate);
  // The request points at the session instead of holding it, so the session must outlive the loop.
  // The same session is both the one checked and the one counted.
  LimitRequest request{
      .session = &session,
      .counted = &session,
      .key = "org1bench0001",
      .key_hash = "benchhash",
      .api_id = "api1"};
  std::int64_t refused = 0;
  for (auto _ : state) {
    LimitVerdict verdict = limiter.ForwardMessage(request, store, conf);
    refused += verdict.reason != 0;
  }
  state.SetItemsProcessed(state.iterations());
  // Divided by the iterations, so the column is the share refused: 900 refusals in 1,000 requests
  // show as 0.9.
  state.counters["refused"] =
      benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ForwardBlocking)
    ->ArgsProduct({{kInMemory, kWindow, kSentinel, kQuota}, {10, 100, 1000}})
    ->ArgNames({"mode", "rate"});

// Non-blocking, on one I/O thread's pipelined connection: `inflight` requests (of as many
// keys) at a time, as an I/O thread serving many connections has them.
void ForwardPipelined(benchmark::State& state) {
  int mode = static_cast<int>(state.range(0));
  double rate = static_cast<double>(state.range(1));
  const int inflight = static_cast<int>(state.range(2));
  Redis()->Command({"FLUSHALL"});
  // Only this thread runs the context, and it does so inside run_one below, so completions can
  // raise the answered counter without a lock.
  boost::asio::io_context io;
  redis::ConnectParams params;
  params.address = Redis()->address();
  redis::PipelinedConnection connection(io, params);
  SessionLimiter limiter;
  auto conf = ConfFor(mode);
  // Sized once and never grown, which keeps the &sessions[i] pointers in the requests valid while
  // answers are pending.
  std::vector<gw::user::SessionState> sessions(inflight, SessionFor(mode, rate));
  std::vector<std::string> hashes;
  // One hash per request in flight, from "benchhash0" upwards; the key text is the same for all,
  // so the hash is what tells them apart.
  for (int i = 0; i < inflight; ++i) hashes.push_back("benchhash" + std::to_string(i));
  int answered = 0;
  for (auto _ : state) {
    answered = 0;
    int now = 0;
    for (int i = 0; i < inflight; ++i) {
      LimitRequest request{
          .session = &sessions[i],
          .counted = &sessions[i],
          .key = "org1bench0001",
          .key_hash = hashes[i],
          .api_id = "api1"};
      // A true result is counted here as decided at once, and the other requests are counted when
      // their callback runs. Each request must land in exactly one of the two counters: with 64 in
      // flight and 10 decided at once, the loop below waits for 54 callbacks.
      if (limiter.ForwardMessage(request, connection, conf, [&](LimitVerdict) { ++answered; })) {
        ++now;
      }
    }
    // An io_context that has run out of work stays stopped, and run_one would then return at once
    // without running anything. Restarting it before each wait lets the new batch proceed.
    io.restart();
    while (answered + now < inflight) io.run_one();
  }
  // One iteration is a whole batch, so it is multiplied by inflight to report requests and not
  // batches.
  state.SetItemsProcessed(state.iterations() * inflight);
}
BENCHMARK(ForwardPipelined)
    ->ArgsProduct({{kWindow, kSentinel, kQuota}, {10, 100, 1000}, {1, 64}})
    ->ArgNames({"mode", "rate", "inflight"});

// Sets up one client and its policy, then issues a token on each pass. The store is not cleared
// between passes, so it keeps what earlier tokens left there.
void TokenIssue(benchmark::State& state) {
  Redis()->Command({"FLUSHALL"});
  gw::config::SetGlobal(gw::config::Config{});
  auto client = Client();
  // Key sessions and OAuth data share one Redis client but sit in separate stores, each with its
  // own key prefix.
  auto keys = std::make_shared<gw::session::SessionManager>(
      std::make_shared<gw::storage::RedisCluster>(client, "apikey-", false));
  auto storage = std::make_shared<gw::oauth::RedisOsinStorage>(
      std::make_shared<gw::storage::RedisCluster>(client, gw::oauth::StoragePrefix("api1"), false),
      "org1", keys);
  (void)storage->SetClient("c1", "org1",
                           {.ClientID = "c1",
                            .ClientSecret = "s1",
                            .ClientRedirectURI = "http://client.example/cb",
                            .PolicyID = "p1"},
                           false);
  // The client registered above names p1 as its policy, so this one must be published under that
  // name, and for the same organisation, before the first token is asked for.
  gw::user::Policy policy;
  policy.OrgID = "org1";
  policy.Rate = 100;
  policy.Per = 1;
  gw::session::SetPolicies({{"p1", policy}});
  gw::oauth::ServerConfig conf;
  // Must include the grant type that the request form sends.
  conf.AllowedAccessTypes = {"client_credentials"};
  gw::oauth::OAuthManager manager(std::make_shared<gw::oauth::Server>(
      conf, storage, std::make_shared<gw::oauth::AuthorizeTokenGenDefault>(),
      std::make_shared<gw::oauth::AccessTokenGenerator>()));
  gw::oauth::OAuthRequest request;
  // The id and secret have to match the client stored above.
  request.authorization = "Basic " + orv::base64::StdEncode("c1:s1");
  request.form["grant_type"] = {"client_credentials"};
  for (auto _ : state) {
    auto response = manager.HandleAccess(request, nullptr);
    if (response.IsError) state.SkipWithError("token refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TokenIssue);

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the log level is set before any benchmark
// runs.
int main(int argc, char** argv) {
  // The grant flows log at info level per token: the benchmark measures the work, not the log.
  orv::log::Get().SetLevel(orv::log::Level::Warning);
  // Removes the flags it knows from argv, so whatever is left for the next check is a mistyped or
  // unknown argument and ends the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
