#include "dashboard/startup/server.hpp"

#include <algorithm>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "config/global.hpp"
#include "dashboard/access/api_auth.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/last_login.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/analytics/indexes.hpp"
#include "dashboard/apis/api/definition_schema.hpp"
#include "dashboard/apis/api_indexes.hpp"
#include "dashboard/apis/api_register.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/assets/asset_files.hpp"
#include "dashboard/gatewaylink/config_requests.hpp"
#include "dashboard/gatewaylink/gateway_configs.hpp"
#include "dashboard/gatewaylink/heartbeat.hpp"
#include "dashboard/gatewaylink/notice_hub.hpp"
#include "dashboard/gatewaylink/node_id_pool.hpp"
#include "dashboard/gatewaylink/notifier.hpp"
#include "dashboard/graphql/api/graphql_threads.hpp"
#include "dashboard/graphql/api/setup.hpp"
#include "dashboard/keys/api/ownership_checks.hpp"
#include "dashboard/keys/api_names.hpp"
#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portal/templates.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/email_handler.hpp"
#include "dashboard/services/instrument.hpp"
#include "dashboard/services/instrumentation.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/sso/api/internal_broker.hpp"
#include "dashboard/startup/analytics_lookups.hpp"
#include "dashboard/startup/default_secrets.hpp"
#include "dashboard/startup/dev_session.hpp"
#include "dashboard/startup/error_reporting.hpp"
#include "dashboard/startup/listener.hpp"
#include "dashboard/startup/portal_sessions.hpp"
#include "dashboard/startup/registrations.hpp"
#include "dashboard/startup/stop_signals.hpp"
#include "dashboard/users/notices.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/routes.hpp"
#include "dashboard/web/urls.hpp"
#include "emaildriver/registry.hpp"
#include "gatewaylib/package/package_state.hpp"
#include "identitybroker/backends/mongo_backend.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"
#include "platform/http/message/files.hpp"
#include "platform/http/message/returning_memory.hpp"

namespace orv::dashboard::startup {
namespace {

namespace http = platform::http;

// Around everything else: what a handler handed to the GraphQL threads starts only once the
// steps that still read its answer after it have returned.
http::Handler HandingOverAfterwards(http::Handler served) {
  return [served = std::move(served)](http::Request& request, http::Response& response) {
    graphql::api::HandOverAfterHandler hand_over;
    served(request, response);
  };
}

log::Entry Log() { return log::Get().WithField("prefix", "main"); }

// Font types that the platform's table lacks, for the web client's static files.
void ExtendMimeTypes() {
  http::RegisterMimeType(".woff", "font/woff");
  http::RegisterMimeType(".woff2", "font/woff2");
  http::RegisterMimeType(".ttf", "font/ttf");
}

// The users subsystem's announcements: user and group notices to the browsers, organisation
// changes to the gateways.
void InstallNoticePublishers() {
  users::SetUINoticePublisher([](const users::UINotice& notice) {
    (void)gatewaylink::GlobalUINotificationHandler().Notify({.Type = notice.Type,
                                                             .Message = notice.Message,
                                                             .OrgID = notice.OrgID,
                                                             .Timestamp = notice.Timestamp});
  });
  users::SetClusterNoticePublisher([](std::string_view command, std::string_view payload) {
    gatewaylink::MainNotifier().Notify(
        {.Command = std::string(command), .Payload = std::string(payload)});
  });
}

// The store's indexes, made together (on the embedded store, in one transaction). The reads
// work without them, only slower: a failure is logged and the start goes on. The identity
// broker's profile index is among them: the broker, set up with the routes, waits for this
// step and then finds it made (it makes it itself where it is missing; made at the same time,
// its write would wait for the store's lock by polling).
void EnsureStoreIndexes() {
  auto db = services::Store().DB();
  if (!db) return;
  auto wanted = analytics::AnalyticsIndexes();
  std::ranges::move(apis::ApiIndexes(), std::back_inserter(wanted));
  wanted.push_back({std::string(identitybroker::backends::ProfilesCollectionName),
                    identitybroker::backends::UniqueProfileIDs()});
  if (auto indexed = db->CreateIndexes(wanted); !indexed) {
    Log().WithError(indexed.error().message).Error("Could not create the store's indexes");
  }
}

// What the start prepares on a thread of its own while the store opens: the secure random
// source drawn from once (a source that gives no bytes ends the process here, before the
// server answers), the dashboard's page templates parsed, the portal's page and e-mail
// templates parsed and installed, then the API definitions' schema compiled, which the routes'
// registration would otherwise do (it keeps the result, and reports an error there). All of it
// only reads files and the embedded assets.
struct PreparedBesideStore {
  Result<platform::gotemplate::TemplateSet> pages;
  Status portal;
};
PreparedBesideStore PrepareBesideStore(bool dev, std::string home_dir) {
  (void)secure::RandomBytes(1);
  auto pages = pages::LoadPageTemplates(dev, home_dir);
  if (!pages) return {std::move(pages), Ok()};
  PreparedBesideStore parsed{std::move(pages), portal::SetupPortalTemplates(home_dir)};
  (void)apis::api::CompileAPIDefinitionSchema();
  return parsed;
}

// The process-wide set-up that follows loading the configuration, in its fixed order. A
// failure that ends the start is returned with the kind kInitializeFailed and the text to log
// at the fatal level (which ends the process); the in-process tests see it unlogged.
// Steps whose subsystem does not exist yet are named where they belong and do nothing. With
// use_sentry on, the error-reporting hook it installs goes to `error_reporting`.
Status initialize(const StartFlags& flags, std::unique_ptr<ErrorReportingHook>& error_reporting,
                  std::shared_future<void>& indexes) {
  auto conf = config::Global();
  // Done on a thread of its own while the steps up to the store's indexes go on here, and in
  // place before the step after them. The errors keep their order: the page templates', the
  // store's, the portal templates'.
  auto beside = std::async(std::launch::async, PrepareBesideStore, flags.dev, conf->HomeDir);
  CheckDefaultSecrets(*conf);

  keys::Orv().Init();
  keys::UseStoredApiNames();

  access::CompileMatchGroups();
  // Each subsystem's owner check of the objects a request names.
  access::SetOwnershipChecks({.api = apis::CheckApiOwnerByID, .policy = {}, .developer = {}});
  keys::api::InstallOwnershipChecks();
  InstallAnalyticsLookups();

  auto connected = services::Store().ConnectWithDefaultDatabase();
  // The indexes are built on a thread of their own while the rest of the start goes on, and
  // are in place before the server answers (Prepare waits for them).
  if (connected) indexes = std::async(std::launch::async, EnsureStoreIndexes).share();
  auto parsed = beside.get();
  if (!parsed.pages) return Fail(parsed.pages.error().message, kInitializeFailed);
  pages::SetPageTemplates(std::move(*parsed.pages));
  if (!connected) {
    return Fail(std::string(kMongoConnectFailed) + connected.error().message, kInitializeFailed);
  }
  if (!parsed.portal) return Fail(parsed.portal.error().message, kInitializeFailed);
  // Places in the developer quotas held by sign-ups that a stop of the process cut short.
  portal::ReconcileDeveloperCounts();
  // API registers that a stop between an API's write and its register's left behind (logged).
  (void)apis::ReconcileApiRegisters();

  services::ConnectSessionRedis();
  // CreateSession logs its own failures; a developer session that could not be stored only
  // means signing in as usual.
  if (flags.dev) (void)CreateDevSession();

  gatewaylink::MainNotifier().SetPrivateKeyPath(conf->PrivateKeyPath);
  InstallNoticePublishers();

  services::SetEmailHandler(emaildriver::SelectEmailBackend(conf->EmailBackend));
  SetupGlobalEvents();
  ExtendMimeTypes();

  error_reporting = ErrorReportingHook::Install(*conf, log::Get());

  services::ConnectNodeRedis();
  // Logged by the fill; a pool that could not be filled only leaves nodes unregistered.
  (void)gatewaylink::FillNodeIDPool(services::NodeIDConn, conf->GatewayNodesAllowed);

  InstallPortalCookieStore(*conf);

  access::InitAuditLog();
  return Ok();
}

}  // namespace

struct Dashboard::Impl {
  // The background tasks end before the server goes; the error answers stop being counted
  // before the instrumentation goes.
  ~Impl() {
    StopTasks();
    if (instrumentation) web::SetEventRecorder(nullptr);
  }
  void StopTasks() {
    heartbeat = {};
    gateway_listener = {};
    config_requests.reset();
    gatewaylink::GlobalUINotificationHandler().Stop();
  }

  // The gateway library's process-wide state: made first, gone last (its temporary folder is
  // removed at an orderly exit).
  std::unique_ptr<gatewaylib::package::PackageState> gateway_package;
  // Destroyed after the server, in this order: requests may record and log until it has gone.
  std::unique_ptr<ErrorReportingHook> error_reporting;
  std::unique_ptr<services::Instrumentation> instrumentation;
  std::unique_ptr<http::Server> server;
  std::jthread heartbeat;
  std::jthread gateway_listener;
  std::optional<gatewaylink::ConfigRequestSender> config_requests;  // to newly registered nodes
};

Dashboard::Dashboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Dashboard::~Dashboard() = default;

Result<std::unique_ptr<Dashboard>> Dashboard::Prepare(const StartFlags& flags) {
  auto impl = std::make_unique<Impl>();
  impl->gateway_package = gatewaylib::package::PackageState::Init();
  std::shared_future<void> indexes;  // waited for on every way out of here
  if (auto ready = initialize(flags, impl->error_reporting, indexes); !ready) {
    return std::unexpected(ready.error());
  }
  auto conf = config::Global();
  gatewaylink::GlobalUINotificationHandler().Start();

  // The listener comes before every background task and the routes, so that a port in use
  // ends the start before they begin.
  std::optional<http::TlsOptions> tls;
  const auto& options = conf->HttpServerOptions;
  if (options.UseSSL) {
    Log().Info("--> Using SSL (https) for dashboard and API");
    auto built = BuildTlsOptions(options);
    if (!built) return Fail(built.error().message, kLoadKeysFailed);
    if (options.SSLInsecureSkipVerify) {
      Log().Warning("SSLInsecureSkipVerify recommended for testing only");
    }
    tls = std::move(*built);
  } else {
    Log().Info("--> Standard listener (http) for dashboard and API");
  }
  auto server = CreateListener(conf->ListenPort, std::move(tls), InlineAnswers(*conf, flags.dev));
  if (!server) return Fail(server.error().message, kListenFailed);

  Log().Info("Starting zeroconf heartbeat");
  impl->heartbeat = std::jthread(
      [](std::stop_token stop) { gatewaylink::StartZeroConfHeartbeat(stop, web::GetExternalIP); });
  Log().Info("Starting notification handler for gateway cluster");
  impl->gateway_listener = std::jthread(
      [](std::stop_token stop) { gatewaylink::StartListeningToGatewayNotifications(stop); });
  impl->config_requests.emplace();

  auto instrumentation = services::SetupInstrumentation();
  if (!instrumentation) return Fail(instrumentation.error().message, kInitializeFailed);
  impl->instrumentation = std::move(*instrumentation);
  if (impl->instrumentation) {
    // Error answers of the envelopes, each counted under its status.
    web::SetEventRecorder([](std::string_view job, std::string_view event) {
      services::Instrument().NewJob(job).Event(event);
    });
  }

  // A handler or middleware name registered twice ends the start.
  auto registry = BuildRegistry();
  if (!registry) return Fail(registry.error().message, kInitializeFailed);
  web::RouteEnvironment env;
  env.registry = std::move(*registry);
  env.tables = route_tables::DashboardRouteTables();
  env.dev = flags.dev;
  env.speed = flags.speed;
  env.webclient_files = assets::AssetFiles("webclient/dist");
  env.init_internal_oib = [indexes]() -> Result<std::shared_ptr<const void>> {
    if (indexes.valid()) indexes.wait();
    auto broker = sso::api::InitInternalOIB();
    if (!broker) return std::unexpected(broker.error());
    return std::shared_ptr<const void>(std::move(*broker));
  };
  // The portals on custom domains: every organisation with its domain switched on and set.
  env.organisations = [] {
    std::vector<web::OrganisationDomain> domains;
    users::ApiRegister domained;
    if (auto read = domained.GetDomainedOrganisations(); !read) {
      Log().WithError(read.error().message).Error("Could not read the portal domains");
      return domains;
    }
    for (const auto& org : domained.Organisations) domains.push_back({org.Id.Hex(), org.CNAME});
    return domains;
  };
  env.setup_graphql = [registry = env.registry, dev = flags.dev](platform::router::HostRouter& outer,
                                                                 platform::router::Router& master) {
    graphql::api::SetupGraphQLProxy(*registry, dev, outer, master);
  };
  web::SetRouteEnvironment(std::move(env));
  web::GenerateRoutes();

  impl->server = std::move(*server);
  if (indexes.valid()) indexes.wait();
  return std::unique_ptr<Dashboard>(new Dashboard(std::move(impl)));
}

int Dashboard::Port() const { return impl_->server->Port(); }

Status Dashboard::Serve() {
  Status served = impl_->server->Serve(
      HandingOverAfterwards(http::ReturningFreedMemory(web::ServedRoutes())));
  // Sign-ins record their time in the background, and GraphQL requests run on threads of their
  // own; let those end before the store goes.
  access::WaitForLastLoginRecords();
  graphql::api::WaitForGraphQLRequests();
  return served;
}

void Dashboard::Stop() {
  impl_->StopTasks();
  impl_->server->Stop();
}

int Start(const StartFlags& flags) {
  auto dashboard = Dashboard::Prepare(flags);
  if (!dashboard) {
    if (dashboard.error().Is(kInitializeFailed)) {
      Log().Fatal(dashboard.error().message);
    } else if (dashboard.error().Is(kLoadKeysFailed)) {
      Log().Fatal("Server error: loadkeys: " + dashboard.error().message);
    } else {
      Log().Panic("Server creation failed! " + dashboard.error().message);
    }
    return 1;
  }
  Status served;
  {
    StopOnSignals stopper([&dashboard] { (*dashboard)->Stop(); });
    served = (*dashboard)->Serve();
  }
  if (!served) {
    Log().Error("Listener failed, the server stops: " + served.error().message);
    return 1;
  }
  return 0;
}

}  // namespace orv::dashboard::startup
