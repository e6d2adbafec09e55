#pragma once
// The start-up of a gateway node, as explicit steps a program calls in order:
//
//   auto conf = config::LoadFile(path);
//   auto node = Node::Start(*conf);                     // Redis, templates, APIs, the front
//   ... node->QueueReload() on a reload signal ...
//   node->Stop();                                       // orderly exit
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/certs/manager.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/controlapi/control_api.hpp"
#include "gatewaylib/listener/front.hpp"
#include "gatewaylib/loader/reloader.hpp"
#include "gatewaylib/tcp/proxy.hpp"
#include "gatewaylib/node/analytics_pipeline.hpp"
#include "gatewaylib/node/dashboard_link.hpp"
#include "gatewaylib/node/load_reports.hpp"
#include "gatewaylib/node/rpc_worker.hpp"
#include "gatewaylib/node/uptime_manager.hpp"
#include "gatewaylib/package/package_state.hpp"
#include "gatewaylib/storage/redis_slots.hpp"

namespace orv::gatewaylib::startup {

// Fills the process's shared Redis slots from the "storage" (and, with
// enable_separate_cache_store, "cache_storage") sections and checks reachability once.
bool ConnectRedis(const config::Config& conf);

// The node's certificate store over its Redis ("cert-" keys), private keys encrypted under
// private_certificate_encoding_secret (the node's secret when that is empty).
std::shared_ptr<certs::CertificateManager> NewNodeCertificateManager(const config::Config& conf);

// The error templates of template_path; the built-in JSON template when the folder has none.
std::shared_ptr<const middleware::ErrorTemplates> LoadErrorTemplates(const config::Config& conf);

class Node {
 public:
  // Makes `conf` the configuration in force (config::SetGlobal), then starts the node: its
  // APIs served by the proxy's chains, ending in forwarding to each API's upstream, with the
  // node's one certificate manager for the upstreams' client certificates and the control API.
  // `tcp`: what the proxies of "tcp" and "tls" ports apply to every connection (time
  // limits, byte-count reports, modifiers by API); without a host check of its own, balanced
  // services skip the hosts the node's uptime tests find down.
  static Result<std::unique_ptr<Node>> Start(const config::Config& conf,
                                             tcp::ProxySettings tcp = {});
  // The same with chains of the caller's making, and the certificate manager they use (a new
  // one when null). Makes the library's process-wide state (with the temporary folder),
  // connects Redis (watched every second), loads the error templates, starts the analytics
  // writers (enable_analytics), loads the policies (SyncPolicies; a failure stops that reload)
  // and the API definitions (node API or app_path, see SyncAPISpecs), and serves them on
  // listen_port. With use_db_app_configs the node registers with the management server
  // (node::DashboardLink) and loads once registered; a refused call of the loaders makes it log
  // in again, and its quota triggers are reported to the server. With slave_options.use_rpc
  // it takes its definitions, policies and keys over the RPC link (node::RpcWorker). Unless
  // uptime_tests.disable, it runs the APIs' uptime tests when it wins their election
  // (node::HostCheckerManager), which the load balancer's host checks read.
  // The control API answers on control_api_port (on listen_port when that is 0); the node
  // publishes its cluster notifications and fires its system events.
  static Result<std::unique_ptr<Node>> Start(
      const config::Config& conf, loader::ChainFactory make_chain,
      std::shared_ptr<certs::CertificateManager> certificates = nullptr,
      tcp::ProxySettings tcp = {});
  ~Node();
  // From another thread while Start runs, when the process is told to stop: the start waits
  // no more on the RPC link (a peer that accepts and never answers would hold it for minutes;
  // the link is let go), and Start returns as soon as it can, for the caller to stop the node.
  static void CancelStart();

  int Port() const { return front_->Port(); }
  int ControlPort() const { return front_->ControlPort(); }
  loader::Reloader& reloader() { return *reloader_; }
  void QueueReload() { reloader_->Queue(); }
  const std::filesystem::path& temp_dir() const { return package_->temp_dir(); }
  // Starts the program `argv` (argv[0] its path) with this node's listening sockets handed
  // over (listener::RestartRegistry), then stops accepting: the successor serves on them
  // while this node finishes what it has (Stop when drained).
  Result<pid_t> HandOver(const std::vector<std::string>& argv);
  void Stop();

 private:
  Node() = default;
  std::unique_ptr<package::PackageState> package_;
  std::unique_ptr<storage::RedisSlotsWatcher> redis_watcher_;
  std::unique_ptr<node::AnalyticsPipeline> analytics_;
  std::unique_ptr<node::RpcWorker> rpc_;  // a worker node's link to the management service
  std::shared_ptr<loader::DashboardSource> dashboard_;
  std::shared_ptr<node::DashboardLink> dashboard_link_;
  std::shared_ptr<node::HostCheckerManager> uptime_;  // unless uptime_tests.disable
  std::unique_ptr<loader::Reloader> reloader_;
  // The reloader once it exists, for the RPC link's threads, which may ask for a reload while
  // the node is still being made.
  std::atomic<loader::Reloader*> reload_target_{nullptr};
  std::shared_ptr<const controlapi::ControlApi> control_api_;
  std::unique_ptr<node::LoadReporter> load_reports_;
  std::unique_ptr<listener::GatewayFront> front_;
};

}  // namespace orv::gatewaylib::startup
