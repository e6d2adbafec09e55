// A gateway node for tests and for people: reads a gateway configuration file, connects its
// Redis, loads the API definitions of app_path and serves them until SIGTERM. SIGHUP queues a
// reload. Each API's chain is the proxy's; where it would go upstream, the host answers the API's
// id and listen path and the request as the proxy would send it, as JSON.
//
//   orv-gateway-host --conf gateway.conf
#include <signal.h>

#include <cstdio>
#include <string>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/load.hpp"
#include "gatewaylib/proxy/chain_builder.hpp"
#include "gatewaylib/proxy/success_handler.hpp"
#include "gatewaylib/startup/node.hpp"
#include "lib/record/json.hpp"

namespace {

using namespace orv::gatewaylib;

void EchoUpstream(middleware::Exchange& x, const proxy::ApiRuntime& api) {
  proxy::OutgoingRequest out = proxy::PrepareUpstreamRequest(x, api);
  x.response.Header().Set("Content-Type", "application/json");
  x.response.Write(orv::record::Json{{"api_id", x.api.definition->APIID},
                                     {"listen_path", x.api.definition->Proxy.ListenPath},
                                     {"method", out.method},
                                     {"upstream", out.url.scheme + "://" + out.url.host +
                                                      out.RequestTarget()},
                                     {"host", out.host},
                                     {"user_agent", out.headers.Get("User-Agent")}}
                       .dump());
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
  config::SetGlobal(*conf);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  auto node = startup::Node::Start(*conf, proxy::MakeChainFactory({.success = EchoUpstream}));
  if (!node) {
    std::fprintf(stderr, "orv-gateway-host: %s\n", node.error().message.c_str());
    return 1;
  }
  std::printf("listening on %d\ntemp dir %s\n", (*node)->Port(), (*node)->temp_dir().c_str());
  std::fflush(stdout);
  for (;;) {
    int received = 0;
    sigwait(&signals, &received);
    if (received == SIGHUP) {
      (*node)->QueueReload();
      continue;
    }
    break;
  }
  (*node)->Stop();
  node->reset();
  return 0;
}
