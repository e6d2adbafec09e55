// A gateway node for tests and for people: reads a gateway configuration file, connects its
// Redis, loads the API definitions of app_path and serves them until SIGTERM, with the control
// API on control_api_port (or listen_port when that is 0). SIGHUP queues a reload. SIGUSR2
// restarts gracefully: a new host is started on the listening sockets handed over, and this
// one stops accepting, drains for a second and exits. Each API's chain is the proxy's, ending
// in forwarding to the API's upstream.
//
//   orv-gateway-host --conf gateway.conf
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "gatewaylib/config/load.hpp"
#include "gatewaylib/startup/node.hpp"

namespace {

using namespace orv::gatewaylib;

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

  auto node = startup::Node::Start(*conf);
  if (!node) {
    std::fprintf(stderr, "orv-gateway-host: %s\n", node.error().message.c_str());
    return 1;
  }
  std::printf("listening on %d\ncontrol on %d\ntemp dir %s\n", (*node)->Port(),
              (*node)->ControlPort(), (*node)->temp_dir().c_str());
  std::fflush(stdout);
  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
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
