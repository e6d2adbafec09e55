#include "dashboard/startup/server.hpp"

#include "config/global.hpp"
#include "dashboard/graphql/asset_files.hpp"
#include "dashboard/startup/default_secrets.hpp"
#include "dashboard/startup/listener.hpp"
#include "dashboard/startup/registrations.hpp"
#include "dashboard/web/audit_log.hpp"
#include "dashboard/web/page_templates.hpp"
#include "dashboard/web/permissions.hpp"
#include "dashboard/web/routes.hpp"
#include "gatewaylib/log/logger.hpp"
#include "platform/http/files.hpp"

namespace orv::dashboard::startup {
namespace {

namespace log = gatewaylib::log;
namespace http = platform::http;

log::Entry Log() { return log::Get().WithField("prefix", "main"); }

// Font types that the platform's table lacks, for the web client's static files.
void extendMimeTypes() {
  http::RegisterMimeType(".woff", "font/woff");
  http::RegisterMimeType(".woff2", "font/woff2");
  http::RegisterMimeType(".ttf", "font/ttf");
}

// The set-up that follows loading the configuration, in order. Steps of subsystems that are
// not part of the server yet (the gateway client, the page templates, the store and Redis
// connections, the notifier, e-mail, event listeners, error reporting, the audit log) take
// their places between these as they are added.
void initialize(const StartFlags& flags) {
  CheckDefaultSecrets(*config::Global());
  web::CompileMatchGroups();
  extendMimeTypes();
  web::initAuditLog();
  (void)flags;
}

// The page templates, from the web client's source tree in developer mode, else from the
// embedded store. A template that does not parse ends the start.
Status loadTemplates(bool dev) {
  auto pages = web::LoadPageTemplates(dev, config::Global()->HomeDir);
  if (!pages) return std::unexpected(pages.error());
  web::SetPageTemplates(std::move(*pages));
  return Ok();
}

}  // namespace

struct Dashboard::Impl {
  std::unique_ptr<http::Server> server;
};

Dashboard::Dashboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Dashboard::~Dashboard() = default;

Result<std::unique_ptr<Dashboard>> Dashboard::Prepare(const StartFlags& flags) {
  initialize(flags);
  if (auto st = loadTemplates(flags.dev); !st) return Fail(st.error().message);
  auto conf = config::Global();

  // The listener comes before every background task and the routes, so that a port in use
  // ends the start before they begin.
  std::optional<http::TlsOptions> tls;
  const auto& options = conf->HttpServerOptions;
  if (options.UseSSL) {
    Log().Info("--> Using SSL (https) for dashboard and API");
    auto built = BuildTlsOptions(options);
    if (!built) return Fail(built.error().message, "loadkeys");
    if (options.SSLInsecureSkipVerify) {
      Log().Warning("SSLInsecureSkipVerify recommended for testing only");
    }
    tls = std::move(*built);
  } else {
    Log().Info("--> Standard listener (http) for dashboard and API");
  }
  auto server = createListener(conf->ListenPort, std::move(tls));
  if (!server) return Fail(server.error().message, "listener");

  auto registry = std::make_shared<web::Registry>();
  RegisterRouteImplementations(*registry);
  web::RouteEnvironment env;
  env.registry = registry;
  env.dev = flags.dev;
  env.speed = flags.speed;
  env.webclient_files = graphql::AssetFiles("webclient/dist");
  web::SetRouteEnvironment(std::move(env));
  web::GenerateRoutes();

  auto impl = std::make_unique<Impl>();
  impl->server = std::move(*server);
  return std::unique_ptr<Dashboard>(new Dashboard(std::move(impl)));
}

int Dashboard::Port() const { return impl_->server->Port(); }

Status Dashboard::Serve() { return impl_->server->Serve(web::ServedRoutes()); }

void Dashboard::Stop() { impl_->server->Stop(); }

int Start(const StartFlags& flags) {
  auto dashboard = Dashboard::Prepare(flags);
  if (!dashboard) {
    if (dashboard.error().Is("loadkeys")) {
      Log().Fatal("Server error: loadkeys: " + dashboard.error().message);
    } else {
      Log().Panic("Server creation failed! " + dashboard.error().message);
    }
    return 1;
  }
  auto served = (*dashboard)->Serve();
  if (!served) {
    Log().Error("Listener failed, the server stops: " + served.error().message);
    return 1;
  }
  return 0;
}

}  // namespace orv::dashboard::startup
