// Calls per second over the RPC link against the loopback RPC service on the same machine:
// one call at a time (latency bound) and pipelined windows of calls on one connection, with
// and without deflate.
#include <benchmark/benchmark.h>

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/rpc/dispatcher.hpp"
#include "gatewaylib/rpc/remote_functions.hpp"
#include "tests/support/gatewaylib/rpc_test_service.hpp"

namespace {

using namespace orv::gatewaylib;
using namespace std::chrono_literals;

rpc::Dispatcher Functions() {
  rpc::RegisterRemoteRecords();
  rpc::Dispatcher d;
  (void)d.AddFunc<apidef::InboundData, std::int64_t>(
      "IncrememntWithExpire",
      [](const std::string&, const apidef::InboundData& in) -> orv::Result<std::int64_t> {
        return in.Expire;
      });
  return d;
}

rpc::Value Request(std::int64_t i) {
  apidef::InboundData in;
  in.KeyName = "rate-limit-0123456789abcdef0123456789abcdef";
  in.Expire = i;
  return rpc::ToValue(rpc::DispatcherRequest{rpc::ToValue(in), ".IncrememntWithExpire"});
}

// range(0): calls in flight at once; range(1): 1 with deflate, 0 without.
void BM_RpcCalls(benchmark::State& state) {
  orv::test_support::RpcTestService service(Functions());
  rpc::ClientSettings settings;
  settings.addr = service.address();
  settings.disable_compression = state.range(1) == 0;
  settings.dial = [](const std::string& addr) {
    auto conn = orv::platform::netconn::Dial(addr, {});
    if (conn) (void)(*conn)->WriteAll(std::string("proto2\x02id", 9), 1s);
    return conn;
  };
  rpc::Client client(settings);
  (void)client.Start();
  const auto window = static_cast<std::size_t>(state.range(0));
  std::vector<std::shared_ptr<rpc::AsyncResult>> calls;
  std::int64_t n = 0;
  for (auto _ : state) {
    calls.clear();
    for (std::size_t i = 0; i < window; ++i) calls.push_back(*client.CallAsync(Request(n++)));
    for (auto& call : calls) {
      call->Wait(10s);
      benchmark::DoNotOptimize(call->Take());
    }
  }
  state.SetItemsProcessed(n);
  auto stats = client.Snapshot();
  state.counters["bytes_out_per_call"] =
      static_cast<double>(stats.BytesWritten) / static_cast<double>(std::max<std::int64_t>(n, 1));
}
BENCHMARK(BM_RpcCalls)
    ->ArgsProduct({{1, 16, 256}, {1, 0}})
    ->ArgNames({"window", "deflate"})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
