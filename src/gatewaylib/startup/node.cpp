#include "gatewaylib/startup/node.hpp"

#include <cstdlib>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/liveness.hpp"
#include "gatewaylib/coprocess/event_handler.hpp"
#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/loader/sync.hpp"
#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/proxy/chain_builder.hpp"
#include "gatewaylib/proxy/forwarding.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/startup/start_packages.hpp"
#include "gatewaylib/trace/manager.hpp"
#include "lib/log/logger.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/http/server.hpp"
#include "platform/process/cpus.hpp"

namespace orv::gatewaylib::startup {
namespace {

constexpr std::string_view kBuiltInErrorTemplate = R"({
    "error": "{{.Message}}"
})";

log::Entry MainLog() { return log::Get().WithField("prefix", "main"); }

// The control API's services over the node's stores, certificates and reloader.
controlapi::NodeServices ControlServices(std::shared_ptr<const middleware::NodeStores> stores,
                                         std::shared_ptr<certs::CertificateManager> certificates,
                                         loader::Reloader& reloader) {
  auto services = controlapi::MakeStores(*stores);
  services.apis = [&reloader] { return reloader.Current(); };
  services.queue_reload = [&reloader] { reloader.Queue(); };
  services.reload_and_wait = [&reloader] { (void)reloader.ReloadNow(); };
  services.certs = std::move(certificates);
  return services;
}

}  // namespace

std::shared_ptr<certs::CertificateManager> NewNodeCertificateManager(const config::Config& conf) {
  std::string secret = conf.Security.PrivateCertificateEncodingSecret.empty()
                           ? conf.Secret
                           : conf.Security.PrivateCertificateEncodingSecret;
  return certs::NewCertificateManager(
      {.storage = std::make_shared<storage::RedisCluster>(storage::RedisConnection::Shared(),
                                                           "cert-", false),
       .secret = secret});
}

bool ConnectRedis(const config::Config& conf) {
  auto main = storage::NewClientFor(conf.Storage);
  auto cache = conf.EnableSeperateCacheStore ? storage::NewClientFor(conf.CacheStorage) : nullptr;
  const auto& shared = storage::RedisConnection::Shared();
  shared->SetClients(std::move(main), std::move(cache));
  return shared->Check();
}

std::shared_ptr<const middleware::ErrorTemplates> LoadErrorTemplates(const config::Config& conf) {
  if (!conf.TemplatePath.empty()) {
    auto loaded = middleware::ErrorTemplates::Load(conf.TemplatePath);
    if (loaded) return *loaded;
    MainLog().Warning("Error templates not loaded, using the built-in one: " +
                      loaded.error().message);
  }
  return *middleware::ErrorTemplates::FromTexts(
      {{"error.json", std::string(kBuiltInErrorTemplate)}});
}

namespace {

// The node's own listener as its batch requests reach it: on its listen address, or on the
// loopback when it listens on every address.
std::shared_ptr<proxy::SelfListener> SelfListenerOf(const config::Config& conf) {
  auto self = std::make_shared<proxy::SelfListener>();
  self->tls = conf.HttpServerOptions.UseSSL;
  const std::string& address = conf.ListenAddress;
  if (!address.empty() && address != "0.0.0.0" && address != "::" && address != "[::]") {
    self->host = address;
  }
  return self;
}

}  // namespace

Result<std::unique_ptr<Node>> Node::Start(const config::Config& conf) {
  auto certificates = NewNodeCertificateManager(conf);
  auto self = SelfListenerOf(conf);
  auto node =
      Start(conf,
            proxy::MakeChainFactory(
                {.success = proxy::ForwardUpstream, .certificates = certificates, .self = self}),
            certificates);
  // Read by batch requests only, which come in once the listener is up.
  if (node) self->port = (*node)->Port();
  return node;
}

Result<std::unique_ptr<Node>> Node::Start(const config::Config& conf,
                                          loader::ChainFactory make_chain,
                                          std::shared_ptr<certs::CertificateManager> certificates) {
  config::SetGlobal(conf);
  if (!certificates) certificates = NewNodeCertificateManager(conf);
  std::unique_ptr<Node> node(new Node());
  // Nothing the node serves needs the temporary folder: without one the node still starts.
  node->package_ = package::PackageState::Init();
  coprocess::InstallEventHandlerFactory();
  if (auto packages = InitStartupPackages(conf); !packages) {
    return std::unexpected(packages.error());
  }
  if (!ConnectRedis(conf)) MainLog().Warning("Redis is not reachable yet");
  node->redis_watcher_ = std::make_unique<storage::RedisConnectionWatcher>(
      storage::RedisConnection::Shared(), std::chrono::seconds(1));
  auto templates = LoadErrorTemplates(conf);
  auto stores = middleware::MakeNodeStores(conf, certificates);
  node->dashboard_ = std::make_shared<loader::DashboardSource>("solo-" + uuid::NewV4());
  node->reloader_ = std::make_unique<loader::Reloader>(
      [dashboard = node->dashboard_]() -> Result<loader::Definitions> {
        auto conf = config::Global();
        if (auto policies = session::SyncPolicies(*conf, dashboard->node_id()); !policies) {
          MainLog().Error("Error during syncing policies:" + policies.error().message);
          return std::unexpected(policies.error());
        }
        return loader::SyncAPISpecs(*conf, *dashboard);
      },
      make_chain, templates, stores);
  auto control_services = ControlServices(stores, std::move(certificates), *node->reloader_);
  control_services.make_chain = make_chain;
  control_services.templates = templates;
  (void)node->reloader_->ReloadNow();
  node->reloader_->Start();
  notify::SetMainNotifier(std::make_shared<notify::RedisNotifier>(
      std::make_shared<storage::RedisCluster>(storage::RedisConnection::Shared(), "", false),
      std::string(notify::kClusterChannel)));
  if (auto triggers = conf.GetEventTriggers()) {
    events::SetSystemEventHandlers(events::BuildHandlers(*triggers, false));
  }
  node->control_api_ = controlapi::ControlApi::Load(conf, std::move(control_services));
  listener::ControlHandler control = [api = node->control_api_](
                                         platform::http::Request& request,
                                         platform::http::Response& response) {
    api->Serve(request, response);
  };
  // One I/O thread per CPU the node may run on: a keyless request is served whole on its
  // connection's thread.
  platform::http::ServerOptions front_options;
  front_options.io_threads = platform::process::UsableCpus();
  auto front = listener::GatewayFront::Start(conf, *node->reloader_, std::move(front_options),
                                             std::move(control), controlapi::LiveCheckHandler);
  if (!front) return std::unexpected(front.error());
  node->front_ = std::move(*front);
  return node;
}

void Node::Stop() {
  if (front_) front_->Stop();
  session::SessionManager::WaitForQuotaResets();
  trace::CloseAll();
}

Node::~Node() { Stop(); }

}  // namespace orv::gatewaylib::startup
