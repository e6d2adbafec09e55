// The upstream client against a loopback upstream: kept-alive GETs one at a time and many in
// flight on one I/O thread, and a 100 MiB answer passed on by a receiver that pauses whenever
// it holds more than a socket's worth (the growth of the process's peak memory is reported).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <string>

#include "platform/http/client/upstream_client.hpp"
#include "tests/support/platform/scripted_upstream.hpp"

namespace {

using namespace orv::platform::http;
using orv::test_support::PeerConnection;
using orv::test_support::ScriptedUpstream;

const std::string kKiB(1024, 'k');

// Serves one connection until no further request can be read or a write fails, which is what lets
// the client reuse it. Head and body go out in a single write, and the fixed Content-Length has to
// stay equal to the size of kKiB.
void AnswerKiB(PeerConnection& peer) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1024\r\n\r\n" + kKiB;
  while (peer.ReadRequest()) {
    if (!peer.Write(answer)) return;
  }
}

// Counts finished exchanges in variables owned by the benchmark loop. An error raises both
// counters, since the loop waits on `done` alone and would otherwise never end after a failed
// request.
struct Counted : UpstreamReceiver {
  explicit Counted(int& done, int& failed) : done(done), failed(failed) {}
  void OnHead(UpstreamHead) override {}
  bool OnBody(std::string_view piece) override {
    bytes += piece.size();
    return true;
  }
  void OnEnd(Headers) override { ++done; }
  void OnError(UpstreamError) override {
    ++failed;
    ++done;
  }
  int& done;
  int& failed;
  std::size_t bytes = 0;
};

void KeptAliveGets(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  ScriptedUpstream upstream(AnswerKiB);
  boost::asio::io_context io(1);
  UpstreamClient client(io);
  UpstreamRequest request;
  request.host = "127.0.0.1";
  request.port = upstream.port();
  request.target = "/kib";
  request.headers.Add("User-Agent", "bench");
  int failed = 0;
  for (auto _ : state) {
    // The receivers hold references to this variable, so the pass must not end before all of them
    // have reported.
    int done = 0;
    for (int i = 0; i < in_flight; ++i) {
      client.Send(request, std::make_shared<Counted>(done, failed));
    }
    while (done < in_flight) io.run_one();
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
  state.counters["failed"] = failed;
  // Shows whether connections are reused: with keep-alive working it stays near the number in
  // flight instead of growing with the iterations.
  state.counters["dialled"] = static_cast<double>(client.Dialled());
}
BENCHMARK(KeptAliveGets)->Arg(1)->Arg(16)->UseRealTime();

// Passes the answer on to a "client" that takes 256 KiB at a time, a turn of the loop apart.
struct SlowForwarder : UpstreamReceiver {
  void OnHead(UpstreamHead) override {}
  // Returning false pauses the body. With pieces of 64 KiB, the first three return true and the
  // fourth brings `held` to 256 KiB, which resets it and pauses. Resuming is posted, not called
  // here, so it happens after this call has returned false.
  bool OnBody(std::string_view piece) override {
    held += piece.size();
    total += piece.size();
    if (held < 256 * 1024) return true;
    held = 0;
    boost::asio::post(*io, [this] { exchange.ResumeBody(); });
    return false;
  }
  void OnEnd(Headers) override { done = true; }
  void OnError(UpstreamError e) override {
    error = e.message;
    done = true;
  }
  boost::asio::io_context* io = nullptr;
  UpstreamExchange exchange;
  std::size_t held = 0;
  std::size_t total = 0;
  bool done = false;
  std::string error;
};

// The highest resident size the process has reached so far, which Linux gives in KiB. It never
// falls, so a difference of two readings is 0 when the earlier peak was not exceeded.
long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void HundredMiBAnswer(benchmark::State& state) {
  constexpr std::size_t kTotal = 100u << 20;
  ScriptedUpstream upstream([](PeerConnection& peer) {
    while (peer.ReadRequest()) {
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n");
      const std::string block(256 * 1024, 'x');
      // 100 MiB is exactly 400 blocks of 256 KiB, so the bytes sent agree with the announced
      // Content-Length. Another block size would have to divide kTotal as well.
      for (std::size_t sent = 0; sent < kTotal; sent += block.size()) {
        if (!peer.Write(block)) return;
      }
    }
  });
  boost::asio::io_context io(1);
  UpstreamClient client(io);
  UpstreamRequest request;
  request.host = "127.0.0.1";
  request.port = upstream.port();
  const long peak_before = PeakKiB();
  for (auto _ : state) {
    auto forwarder = std::make_shared<SlowForwarder>();
    forwarder->io = &io;
    // The posted resume goes through this handle; it is stored before the loop below runs any
    // handler.
    forwarder->exchange = client.Send(request, forwarder);
    while (!forwarder->done) io.run_one();
    if (!forwarder->error.empty() || forwarder->total != kTotal) {
      state.SkipWithError(("answer incomplete: " + forwarder->error).c_str());
      // SkipWithError does not leave a range-based loop by itself.
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  state.counters["peak_growth_KiB"] = static_cast<double>(PeakKiB() - peak_before);
}
BENCHMARK(HundredMiBAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
