// A gateway node for tests and for people: reads a gateway configuration file, connects its
// Redis, loads the API definitions of app_path and serves them until SIGTERM, with the control
// API on control_api_port (or listen_port when that is 0); SIGTERM (or SIGINT) stops it, also
// while it starts (what the start waits on is let go). SIGHUP queues a reload. SIGUSR2
// restarts gracefully: a new host is started on the listening sockets handed over, and this
// one stops accepting, drains for a second and exits. Each API's chain is the proxy's, ending
// in forwarding to the API's upstream.
//
//   orv-gateway-host --conf gateway.conf
//
// What the proxies of "tcp" and "tls" ports apply to every connection comes from the
// environment: ORV_HOST_TCP_READ_TIMEOUT_MS and ORV_HOST_TCP_WRITE_TIMEOUT_MS (each read and
// write's limit), ORV_HOST_TCP_STATS_MS (byte-count reports at that interval, written to
// standard error as "tcp stat <state> <in> <out>"), ORV_HOST_TCP_UPPER_API (that API's
// service upper-cases what clients send, and refuses a piece holding "boom").
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gatewaylib/config/load.hpp"
#include "gatewaylib/startup/node.hpp"
#include "platform/process/broken_pipes.hpp"

namespace {

using namespace orv::gatewaylib;

std::chrono::milliseconds MillisecondsOf(const char* name) {
  const char* value = std::getenv(name);
  return std::chrono::milliseconds(value ? std::atol(value) : 0);
}

tcp::ProxySettings TcpSettingsFromEnvironment() {
  tcp::ProxySettings settings;
  settings.read_timeout = MillisecondsOf("ORV_HOST_TCP_READ_TIMEOUT_MS");
  settings.write_timeout = MillisecondsOf("ORV_HOST_TCP_WRITE_TIMEOUT_MS");
  if (std::getenv("ORV_HOST_TCP_STATS_MS")) {
    settings.stats_sync_interval = MillisecondsOf("ORV_HOST_TCP_STATS_MS");
    settings.sync_stats = [](const tcp::Stat& stat) {
      std::fprintf(stderr, "tcp stat %u %lld %lld\n", static_cast<unsigned>(stat.state),
                   static_cast<long long>(stat.bytes_in), static_cast<long long>(stat.bytes_out));
    };
  }
  if (const char* upper = std::getenv("ORV_HOST_TCP_UPPER_API")) {
    auto modifier = std::make_shared<tcp::Modifier>();
    modifier->from_client = [](std::string_view piece) -> orv::Result<std::string> {
      if (piece.find("boom") != std::string_view::npos) return orv::Fail("refused piece");
      std::string out(piece);
      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return out;
    };
    settings.modifier_for = [modifier, api = std::string(upper)](const std::string& api_id) {
      return api_id == api ? modifier : nullptr;
    };
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  std::string conf_path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--conf") conf_path = argv[i + 1];
  }
  if (conf_path.empty()) {
    std::fprintf(stderr, "usage: orv-gateway-host --conf FILE\n");
    return 2;
  }
  auto conf = config::LoadFile(conf_path);
  if (!conf) {
    std::fprintf(stderr, "orv-gateway-host: %s\n", conf.error().message.c_str());
    return 1;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  orv::platform::process::IgnoreBrokenPipes();

  // A stop asked for while the node starts cancels what the start waits on; the node stops
  // as soon as it has started. A reload asked for meanwhile is queued once it has.
  std::atomic<int> during_start{0};
  std::jthread start_signals([&signals, &during_start](std::stop_token stop) {
    const timespec tick{0, 100 * 1000 * 1000};
    while (!stop.stop_requested()) {
      const int received = sigtimedwait(&signals, nullptr, &tick);
      if (received == SIGTERM || received == SIGINT) {
        during_start = received;
        startup::Node::CancelStart();
        return;
      }
      if (received == SIGHUP || received == SIGUSR2) during_start = received;
    }
  });
  auto node = startup::Node::Start(*conf, TcpSettingsFromEnvironment());
  start_signals.request_stop();
  start_signals.join();
  if (!node) {
    std::fprintf(stderr, "orv-gateway-host: %s\n", node.error().message.c_str());
    return 1;
  }
  std::printf("listening on %d\ncontrol on %d\ntemp dir %s\n", (*node)->Port(),
              (*node)->ControlPort(), (*node)->temp_dir().c_str());
  std::fflush(stdout);
  for (;;) {
    int received = during_start.exchange(0);
    if (received == 0) sigwait(&signals, &received);
    if (received == SIGHUP) {
      (*node)->QueueReload();
      continue;
    }
    if (received == SIGUSR2) {
      char self[4096] = {};
      const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
      auto successor = (*node)->HandOver({length > 0 ? std::string(self, static_cast<std::size_t>(length))
                                                     : std::string(argv[0]),
                                          "--conf", conf_path});
      if (!successor) {
        std::fprintf(stderr, "orv-gateway-host: %s\n", successor.error().message.c_str());
        continue;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));  // what was accepted is answered
    }
    break;
  }
  (*node)->Stop();
  node->reset();
  return 0;
}
