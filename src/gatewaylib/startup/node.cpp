/*
 * Brings a gateway node up, passes its listeners to a successor process and takes it down again.
 * Start builds the parts in order of dependence: global configuration, packages, Redis clients,
 * stores, the reloader and the services over it, the first load of definitions, and last the front
 * that lets requests in. Parts reach one another through shared pointers, references to the
 * reloader and process-wide hooks. Stop therefore closes the front first and then clears the hooks
 * it set for scripts, the dashboard link and the host checker; the destructor runs it too, which
 * also cleans up after a start that failed half-way.
 */
#include "gatewaylib/startup/node.hpp"

#include "gatewaylib/rpc/link.hpp"

#include <spawn.h>

#include <cstring>

#include <cstdlib>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/key_write.hpp"
#include "gatewaylib/controlapi/keys.hpp"
#include "gatewaylib/config/node_registration.hpp"
#include "gatewaylib/events/dashboard_report.hpp"
#include "gatewaylib/controlapi/liveness.hpp"
#include "gatewaylib/coprocess/event_handler.hpp"
#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/jsvm/vm/event_handler.hpp"
#include "gatewaylib/jsvm/scriptapi/script_host.hpp"
#include "gatewaylib/events/webhook_handler.hpp"
#include "gatewaylib/loader/sync.hpp"
#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/proxy/chain_builder.hpp"
#include "gatewaylib/proxy/forwarding.hpp"
#include "gatewaylib/proxy/script_transport.hpp"
#include "gatewaylib/ratelimit/node_limiter.hpp"
#include "gatewaylib/ratelimit/quota_monitor.hpp"
#include "gatewaylib/session/policies.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/startup/start_packages.hpp"
#include "gatewaylib/trace/manager.hpp"
#include "gatewaylib/trace/newrelic.hpp"
#include "lib/log/logger.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/http/server/server.hpp"
#include "platform/process/cpus.hpp"

namespace orv::gatewaylib::startup {
namespace {

// Serves as "error.json" both when no template path is configured and when the configured
// templates fail to load.
constexpr std::string_view kBuiltInErrorTemplate = R"({
    "error": "{{.Message}}"
})";

log::Entry MainLog() { return log::Get().WithField("prefix", "main"); }

// The control API's services over the node's stores, certificates and reloader.
controlapi::NodeServices ControlServices(std::shared_ptr<const middleware::NodeStores> stores,
                                         std::shared_ptr<certs::CertificateManager> certificates,
                                         loader::Reloader& reloader) {
  auto services = controlapi::MakeStores(*stores);
  // The three callbacks hold the reloader by reference, so it must outlive every copy of these
  // services, including those kept by the script hooks.
  services.apis = [&reloader] { return reloader.Current(); };
  services.queue_reload = [&reloader] { reloader.Queue(); };
  services.reload_and_wait = [&reloader] { (void)reloader.ReloadNow(); };
  services.certs = std::move(certificates);
  return services;
}

// The quota trigger monitor's events go to the webhook of "monitor"."configuration" (the
// management server, normally).
void StartTriggerMonitor(const config::Config& conf) {
  // Every path through here sets the handler, to null when monitoring is off or the webhook cannot
  // be set up, so no handler from an earlier start stays in place. A webhook that fails is logged
  // and does not stop the node.
  if (!conf.Monitor.EnableTriggerMonitors) return ratelimit::SetMonitoringHandler(nullptr);
  auto webhook = std::make_shared<events::WebHookHandler>();
  if (auto ready = webhook->Init(record::ToJsonValue(conf.Monitor.Config)); !ready) {
    MainLog().WithError(ready.error().message).Error("Could not start the quota trigger monitor");
    return ratelimit::SetMonitoringHandler(nullptr);
  }
  ratelimit::SetMonitoringHandler(std::move(webhook));
}

}  // namespace

// The private encoding secret wins when it is set; otherwise the node's general secret is used.
// The store refers to the shared Redis slots and not to a client, which lets Start create the
// manager before ConnectRedis has filled those slots.
std::shared_ptr<certs::CertificateManager> NewNodeCertificateManager(const config::Config& conf) {
  std::string secret = conf.Security.PrivateCertificateEncodingSecret.empty()
                           ? conf.Secret
                           : conf.Security.PrivateCertificateEncodingSecret;
  return certs::NewCertificateManager(
      {.storage = std::make_shared<storage::RedisCluster>(storage::RedisSlots::Shared(),
                                                           "cert-", false),
       .secret = secret,
       .file_ids = true});
}

// Puts the clients into the shared slots first and checks them afterwards, so a false result still
// leaves the clients in place for every store built over the slots. Start treats it as a warning
// only.
bool ConnectRedis(const config::Config& conf) {
  auto main = storage::NewClientFor(conf.Storage);
  // Null when no separate cache store is configured; the slots then get the main client alone.
  auto cache = conf.EnableSeperateCacheStore ? storage::NewClientFor(conf.CacheStorage) : nullptr;
  const auto& shared = storage::RedisSlots::Shared();
  shared->SetClients(std::move(main), std::move(cache));
  return shared->Check();
}

// Always yields templates: a load failure costs a warning and falls back to the built-in text.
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

// Builds the chain factory that forwards to upstreams and leaves the rest to the other overload.
// The self listener is shared with the chains and completed afterwards, because the port is known
// only once that overload has returned a running node.
Result<std::unique_ptr<Node>> Node::Start(const config::Config& conf, tcp::ProxySettings tcp) {
  // A host-down check supplied by the caller is kept.
  if (!tcp.host_down) tcp.host_down = node::GlobalHostDown;
  auto certificates = NewNodeCertificateManager(conf);
  auto self = SelfListenerOf(conf);
  auto node = Start(conf,
                    proxy::MakeChainFactory({.success = proxy::ForwardUpstream,
                                             .host_down = node::GlobalHostDown,
                                             .certificates = certificates,
                                             .self = self}),
                    certificates, std::move(tcp));
  // Read by batch requests only, which come in once the listener is up.
  if (node) self->port = (*node)->Port();
  return node;
}

Result<std::unique_ptr<Node>> Node::Start(const config::Config& conf,
                                          loader::ChainFactory make_chain,
                                          std::shared_ptr<certs::CertificateManager> certificates,
                                          tcp::ProxySettings tcp) {
  // Comes before everything else because later steps read the global configuration and not the
  // argument, such as the load callback given to the reloader.
  config::SetGlobal(conf);
  if (!certificates) certificates = NewNodeCertificateManager(conf);
  // From here on an early return destroys the node, and its destructor runs Stop on whatever has
  // been built so far. That is why Stop tests its parts for null.
  std::unique_ptr<Node> node(new Node());
  // Nothing the node serves needs the temporary folder: without one the node still starts.
  node->package_ = package::PackageState::Init();
  // Both factories have to be in place before BuildHandlers is called for the system event
  // triggers further down.
  jsvm::InstallEventHandlerFactory();
  coprocess::InstallEventHandlerFactory();
  if (auto packages = InitStartupPackages(conf); !packages) {
    return std::unexpected(packages.error());
  }
  // Unlike a failed package initialisation just above, an unreachable Redis does not end the
  // start.
  if (!ConnectRedis(conf)) MainLog().Warning("Redis is not reachable yet");
  node->redis_watcher_ = std::make_unique<storage::RedisSlotsWatcher>(
      storage::RedisSlots::Shared(), std::chrono::seconds(1));
  node->analytics_ = node::AnalyticsPipeline::Start(conf);
  auto templates = LoadErrorTemplates(conf);
  // The worker is made before the reloader, since the reloader's callback needs the worker. Its
  // own callback therefore goes through an atomic pointer in the node, and a call that comes while
  // the pointer is still null does nothing.
  node->rpc_ = node::RpcWorker::Make(conf, [raw = node.get()] {
    if (auto* reloader = raw->reload_target_.load(std::memory_order_acquire)) reloader->Queue();
  });
  auto stores = middleware::MakeNodeStores(
      conf, certificates, node->rpc_ ? node->rpc_->key_stores() : middleware::RpcKeyStores{});
  node->dashboard_ = std::make_shared<loader::DashboardSource>();
  // Policies are synced before the API definitions. When they fail, the load ends with that error
  // and the definitions are not fetched. The worker is captured as a raw pointer, null when there
  // is none, so the node has to keep it for as long as loads can run.
  node->reloader_ = std::make_unique<loader::Reloader>(
      [dashboard = node->dashboard_, rpc = node->rpc_.get()]() -> Result<loader::Definitions> {
        // Read anew for each load, so a reload works with the configuration then in force; it
        // hides the one Start was given.
        auto conf = config::Global();
        auto policies = session::SyncPolicies(*conf, rpc ? &rpc->policies() : nullptr);
        if (!policies) {
          MainLog().Error("Error during syncing policies:" + policies.error().message);
          return std::unexpected(policies.error());
        }
        return loader::SyncAPISpecs(*conf, *dashboard, rpc ? &rpc->definitions() : nullptr);
      },
      make_chain, templates, stores);
  // From now on the worker's callback can queue reloads. The release store pairs with the acquire
  // load there, so a thread that sees the pointer also sees a fully built reloader.
  node->reload_target_.store(node->reloader_.get(), std::memory_order_release);
  auto control_services = ControlServices(stores, certificates, *node->reloader_);
  control_services.make_chain = make_chain;
  control_services.templates = templates;
  // Scripts' HTTP calls go out as their API's forwarded requests do.
  jsvm::SetScriptTransport(proxy::ScriptTransportOf(certificates));
  // Scripts read and write keys as the control API does (the key as given, never a hash).
  jsvm::SetKeyDataAccess({
      .get = [control_services](const std::string& key, const std::string& api_id) {
        return controlapi::HandleGetDetail(control_services, key, api_id, false).json;
      },
      .set = [control_services](const std::string& key, const user::SessionState& session,
                                bool suppress_reset) {
        // The script's session comes in const and stays untouched; the write works on this copy.
        // Its outcome is dropped, so a script is not told of a failed write.
        user::SessionState stored = session;
        (void)controlapi::DoAddOrUpdate(control_services, key, stored, suppress_reset, false);
      },
  });
  if (!conf.UptimeTests.Disable) {
    node->uptime_ = std::make_shared<node::HostCheckerManager>(storage::RedisSlots::Shared(),
                                                               conf);
    node::SetGlobalHostChecker(node->uptime_);
    // Registered before the first load, so that the host checker gets its list from that load as
    // well and not only from later ones.
    node->reloader_->SetAfterLoad(
        [uptime = node->uptime_](const std::shared_ptr<const loader::World>& world) {
          uptime->SetHostList(world);
        });
    node->uptime_->Start();
  }
  if (conf.UseDBAppConfigs) {
    // The server's definitions are loaded once the node is registered: at once when the
    // link's first attempt succeeded, else by the link when it has registered.
    auto link = node::DashboardLink::Start(
        conf, [reloader = node->reloader_.get()] { reloader->Queue(); });
    if (!link) return std::unexpected(link.error());
    node->dashboard_link_ = *link;
    // Both hooks share ownership of the link, so it lives at least until Stop clears them.
    config::SetReLoginHook([link = *link] { link->RequestReLogin(); });
    events::SetTriggerReport([link = *link](const events::Json& meta) {
      link->ReportTriggerExceeded(meta);
    });
    if ((*link)->RegisteredAtStart()) (void)node->reloader_->ReloadNow();
  } else {
    (void)node->reloader_->ReloadNow();
  }
  node->reloader_->Start();
  if (node->rpc_) node->rpc_->StartLoops(control_services);
  notify::SetMainNotifier(std::make_shared<notify::RedisNotifier>(
      std::make_shared<storage::RedisCluster>(storage::RedisSlots::Shared(), "", false),
      std::string(notify::kClusterChannel)));
  StartTriggerMonitor(conf);
  // The distributed rate limiter learns of this node and of the others of its group.
  // A node the server has not named (not registered, or no server at all) reports under a
  // name of its own.
  std::string drl_id = config::NodeID();
  // A new UUID at each start gives two unnamed nodes of a group different names.
  if (drl_id.empty()) drl_id = "solo-" + uuid::NewV4();
  node->load_reports_ = std::make_unique<node::LoadReporter>(
      conf, std::move(drl_id), ratelimit::NodeDRL(),
      std::make_shared<storage::RedisCluster>(storage::RedisSlots::Shared(), "", false));
  if (auto triggers = conf.GetEventTriggers()) {
    events::SetSystemEventHandlers(events::BuildHandlers(*triggers, false));
  }
  // The services may be moved from only here, after the script callbacks and the RPC loops have
  // been given them.
  node->control_api_ = controlapi::ControlApi::Load(conf, std::move(control_services));
  // The handler shares ownership of the control API, which keeps it alive for as long as the front
  // holds the handler.
  listener::ControlHandler control = [api = node->control_api_](
                                         platform::http::Request& request,
                                         platform::http::Response& response) {
    api->Serve(request, response);
  };
  // One I/O thread per CPU the node may run on: a keyless request is served whole on its
  // connection's thread.
  platform::http::ServerOptions front_options;
  front_options.io_threads = platform::process::UsableCpus();
  // Opened last, when everything a request may touch is in place. The certificates and TCP
  // settings are not used after this, hence the moves.
  auto front = listener::GatewayFront::Start(conf, *node->reloader_, std::move(front_options),
                                             std::move(control), controlapi::LiveCheckHandler,
                                             std::move(certificates), std::move(tcp));
  if (!front) return std::unexpected(front.error());
  node->front_ = std::move(*front);
  return node;
}

// Starts the successor with this process's environment plus the variables that describe the
// listeners, and stops accepting only once it has been started. On any error this node goes on
// accepting as before.
Result<pid_t> Node::HandOver(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("restart: no program to start");
  auto handed = front_->restart_registry().Env();
  if (!handed) return std::unexpected(handed.error());
  std::vector<std::string> environment;
  // Variables that are about to be handed over are left out of the copy. With both "NAME=old" and
  // "NAME=new" in the environment, a lookup could find the old value.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // An entry without "=" counts as a name in full, because substr cuts a length of npos down to
    // the end of the text.
    const std::string_view name = text.substr(0, text.find('='));
    if (!handed->contains(std::string(name))) environment.emplace_back(text);
  }
  for (const auto& [name, value] : *handed) environment.push_back(name + "=" + value);
  // These are pointers into argv and environment, so neither may change from here until the spawn;
  // an added entry could move the strings. Both lists end in a null pointer, as posix_spawn
  // requires.
  std::vector<char*> args, env;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not report through errno. It takes
  // argv[0] as a path and does not search PATH for it.
  if (int failed = ::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), env.data());
      failed != 0) {
    return Fail("restart: start " + argv[0] + ": " + std::strerror(failed));
  }
  MainLog().Info("Successor started with the node's listeners, pid " + std::to_string(pid));
  front_->StopAccepting();
  return pid;
}

// Can run more than once, as after an explicit call the destructor calls it again. The front goes
// first so that no request is being taken in while the parts behind it are withdrawn.
void Node::Stop() {
  if (front_) front_->Stop();
  // The key access callbacks hold services that refer to the node's reloader, so they must be gone
  // before the reloader is.
  jsvm::SetKeyDataAccess({});
  jsvm::SetScriptTransport(nullptr);
  if (dashboard_link_) {
    // Cleared before the link is stopped, so that new re-login requests and trigger reports no
    // longer reach it.
    config::SetReLoginHook(nullptr);
    events::SetTriggerReport(nullptr);
    dashboard_link_->Stop();
  }
  if (rpc_) rpc_->Stop();
  if (uptime_) {
    // Taken off first: a load that ends during shutdown would otherwise hand its host list to a
    // checker already stopped.
    if (reloader_) reloader_->SetAfterLoad({});
    node::SetGlobalHostChecker(nullptr);
    uptime_->Stop();
  }
  // After the front: the records of the last answered requests are queued by then.
  if (analytics_) analytics_->Stop();
  load_reports_.reset();
  session::SessionManager::WaitForQuotaResets();
  trace::CloseAll();
  trace::CloseNewRelic();
}

Node::~Node() { Stop(); }

// Acts on the process-wide RPC link and uses no member of a node.
void Node::CancelStart() { rpc::RpcLink::Global().Stop(); }

}  // namespace orv::gatewaylib::startup
