#include "gatewaylib/loader/api_loader.hpp"

#include <algorithm>
#include <cctype>

#include "gatewaylib/bundle/bundle.hpp"
#include "gatewaylib/config/global.hpp"
#include "gatewaylib/jsvm/vm/event_handler.hpp"
#include "gatewaylib/jsvm/steps/hook_folders.hpp"
#include "gatewaylib/middleware/session_write_back.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/kv/secret_reference.hpp"
#include "gatewaylib/storage/ldap/api_key_store.hpp"
#include "gatewaylib/trace/manager.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::loader {
namespace {

log::Entry Log() { return log::Get().Base(); }

std::string CollisionKey(const apidef::APIDefinition& d) { return d.Domain + d.Proxy.ListenPath; }

// The listen path after collisions with other APIs of the load.
std::string ResolveCollision(const apidef::APIDefinition& d,
                             const std::map<std::string, int>& counts, const World* previous) {
  std::string path = d.Proxy.ListenPath;
  bool first = true;
  for (;;) {
    auto found = counts.find(d.Domain + path);
    if (found == counts.end() || found->second < 2) break;
    if (first) {
      const LoadedApi* served = previous ? previous->Find(d.APIID) : nullptr;
      if (served && served->definition->Proxy.ListenPath == path) break;
      path += "-" + d.APIID;
      first = false;
    } else {
      path += "_";
    }
  }
  if (path != d.Proxy.ListenPath) Log().Error("Listen path collision, changed to " + path);
  return path;
}

}  // namespace

const mux::Router* World::PortRouter(int port) const {
  auto found = port_routers.find(port);
  return found == port_routers.end() ? nullptr : &found->second;
}

int ServedPort(const apidef::APIDefinition& definition, const config::Config& conf) {
  return definition.ListenPort == conf.ListenPort ? 0 : definition.ListenPort;
}

const LoadedApi* World::Find(const std::string& api_id) const {
  auto found = by_id.find(api_id);
  return found == by_id.end() ? nullptr : &apis[found->second];
}

const middleware::ApiContext* World::ApiContextOf(const std::string& api_id) const {
  if (const LoadedApi* api = Find(api_id)) return api->chain ? &api->chain->api() : nullptr;
  for (const auto& [port, services] : tcp_ports) {
    for (const auto& route : services.routes) {
      if (route.api_id == api_id) return route.api.get();
    }
  }
  return nullptr;
}

std::string ComparableName(std::string_view name) {
  if (auto hash = name.find('#'); hash != std::string_view::npos) {
    name = name.substr(0, hash == 0 ? 0 : hash - 1);
  }
  std::string out;
  bool in_run = false;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  return out;
}

const LoadedApi* World::FuzzyFind(std::string_view text) const {
  if (text.empty()) return nullptr;
  auto same_letters = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const auto& api : apis) {
    const auto& d = *api.definition;
    if (d.APIID == text || (d.Id.Valid() && d.Id.Hex() == text) ||
        same_letters(ComparableName(d.Name), text)) {
      return &api;
    }
  }
  return nullptr;
}

std::string InvalidReason(const apidef::APIDefinition& d) {
  if (d.Protocol.empty() || d.Protocol == "http" || d.Protocol == "https") {
    if (d.Proxy.ListenPath.empty()) return "Listen path is empty";
    if (d.Proxy.ListenPath.find(' ') != std::string::npos) {
      return "Listen path contains spaces, is invalid";
    }
  }
  // "orv://<api>" names another API of this gateway (served by its chain, not over HTTP).
  if (!d.Proxy.TargetURL.empty() && !d.Proxy.TargetURL.starts_with("orv://")) {
    if (auto checked = platform::curl::CheckWebUrl(d.Proxy.TargetURL); !checked) {
      return "couldn't parse target URL: " + checked.error().message;
    }
  }
  return {};
}

namespace {

// The API's tracer, made once; a failure leaves the API untraced and is logged.
void AddApiTracer(const std::string& name) {
  if (auto added = trace::AddTracer("", name); !added) {
    Log().Error("Failed to initialize tracer for \"" + name + "\" error:" + added.error().message);
  } else {
    Log().Info("Intialized tracer  api_name=\"" + name + "\"");
  }
}

}  // namespace

void ResolveSecretReferences(apidef::APIDefinition& d) {
  // A reference that cannot be resolved stays as it was written.
  if (auto path = storage::kv::KvStore(d.Proxy.ListenPath)) d.Proxy.ListenPath = std::move(*path);
  if (auto target = storage::kv::KvStore(d.Proxy.TargetURL)) {
    d.Proxy.TargetURL = std::move(*target);
  }
}

log::Entry ApiLog(log::Logger& logger, const apidef::APIDefinition& definition) {
  return logger.Base().WithFields(
      {{"org_id", definition.OrgID}, {"api_id", definition.APIID}, {"api_name", definition.Name}});
}

std::shared_ptr<const middleware::ApiContext> MakeApiContext(
    apidef::APIDefinition definition, std::shared_ptr<const config::Config> conf,
    std::shared_ptr<const middleware::NodeStores> stores, log::Logger& logger) {
  auto api = std::make_shared<middleware::ApiContext>();
  auto log = ApiLog(logger, definition);
  // Request header names are compared in lower case when a request is tagged.
  for (auto& name : definition.TagHeaders) name = record::ToLowerAscii(name);
  if (definition.AuthProvider.StorageEngine == storage::ldap::kLDAPStorageEngine) {
    auto directory = storage::ldap::KeyStoreFor(definition.AuthProvider, nullptr);
    if (!directory) {
      log.WithError(directory.error().message).Error("API not loaded: its key store cannot be made");
      return nullptr;
    }
    api->auth_keys = std::make_shared<session::SessionManager>(std::move(*directory));
  }
  auto chosen = middleware::StoresFor(definition, stores);
  bool over_rpc = chosen != stores;
  auto spec = apispec::MakeSpec(std::move(definition), std::move(conf), log,
                             chosen ? chosen->health : nullptr);
  if (over_rpc && spec->GlobalConfig && !spec->GlobalConfig->EnforceOrgDataAge) {
    // Keys behind RPC: the organisation's data age bounds this API's analytics. The node-wide
    // setting is decided before a load compiles anything (EnforceOrgDataAgeForRpcKeys).
    auto conf = std::make_shared<config::Config>(*spec->GlobalConfig);
    conf->EnforceOrgDataAge = true;
    spec->GlobalConfig = conf;
  }
  api->spec = std::move(spec);
  api->stores = std::move(chosen);
  return api;
}

middleware::Chain::SessionWriter SessionWriterOf(const middleware::ApiContext& api) {
  if (api.auth_keys) return middleware::SessionWriterFor(api.auth_keys);
  if (!api.stores || !api.stores->keys) return nullptr;
  return middleware::SessionWriterFor(api.stores->keys);
}

bool LoadTCPService(const apidef::APIDefinition& definition, const config::Config& conf,
                    World& world) {
  const int port = definition.ListenPort;
  auto refuse = [&](const std::string& taken) {
    ApiLog(log::Get(), definition)
        .WithField("port", std::to_string(port))
        .WithField("protocol", definition.Protocol)
        .Warning("Can't update router. Already found service with another protocol " + taken);
    return false;
  };
  if (port == conf.ListenPort) return refuse(conf.HttpServerOptions.UseSSL ? "https" : "http");
  if (auto http = world.port_services.find(port); http != world.port_services.end()) {
    return refuse(http->second.protocol);
  }
  auto [entry, added] = world.tcp_ports.try_emplace(
      port, World::TcpPort{definition.Protocol, definition.EnableProxyProtocol, {}});
  if (!added && entry->second.protocol != definition.Protocol) {
    return refuse(entry->second.protocol);
  }
  const auto& transport = definition.Proxy.Transport;
  entry->second.routes.push_back(
      {std::make_shared<const apidef::APIDefinition>(definition), nullptr, definition.APIID,
       conf.EnableCustomDomains ? definition.Domain : std::string(),
       definition.Proxy.TargetURL,
       !(conf.ProxySSLInsecureSkipVerify || transport.SSLInsecureSkipVerify),
       transport.SSLMinVersion != 0 ? transport.SSLMinVersion : conf.ProxySSLMinVersion});
  return true;
}

void EnforceOrgDataAgeForRpcKeys(const Definitions& definitions,
                                 const std::shared_ptr<const middleware::NodeStores>& stores) {
  if (!stores || config::Global()->EnforceOrgDataAge) return;
  const bool any_over_rpc = std::any_of(definitions.begin(), definitions.end(), [&](const auto& d) {
    return middleware::StoresFor(*d, stores) != stores;
  });
  // Keys behind RPC: the organisation's data age bounds analytics on the whole node, for every
  // API of this load alike.
  if (any_over_rpc) {
    config::SetGlobal([](config::Config& global) { global.EnforceOrgDataAge = true; });
  }
}

namespace {

// Validate and order: the HTTP definitions this load serves (valid, their listen paths after
// collisions, secret references resolved and hook files added), mounted longest listen path
// first; how each port is served; the TCP services. Fills `world`'s ports.
std::vector<std::shared_ptr<apidef::APIDefinition>> ValidateAndOrder(
    const Definitions& definitions, const World* previous,
    const std::shared_ptr<const config::Config>& snapshot,
    const std::shared_ptr<const middleware::NodeStores>& stores, World& world) {
  const config::Config& conf = *snapshot;
  std::map<std::string, int> counts;
  for (const auto& d : definitions) ++counts[CollisionKey(*d)];

  // Valid definitions with their listen paths after collisions, mounted longest first. The
  // order is taken after renaming: a renamed path is longer than the one it collided with,
  // and mounted after it, it would never be reached.
  std::vector<std::shared_ptr<apidef::APIDefinition>> served;
  std::map<int, World::PortService> port_services;
  World tcp_world;  // the TCP services, beside the HTTP ports taken so far
  for (const auto& given : definitions) {
    auto fields =
        log::Fields{{"api_id", given->APIID}, {"api_name", given->Name}, {"org_id", given->OrgID}};
    if (given->Protocol == "tcp" || given->Protocol == "tls") {
      if (!LoadTCPService(*given, conf, tcp_world)) continue;
      // Compiled as an HTTP API is, so that its uptime events reach its handlers.
      tcp_world.tcp_ports[given->ListenPort].routes.back().api =
          MakeApiContext(*given, snapshot, stores, log::Get());
      Log().WithFields(fields).Info("API Loaded");
      continue;
    }
    if (!given->Protocol.empty() && given->Protocol != "http" && given->Protocol != "https") {
      Log().WithFields(fields).Warning("Protocol " + given->Protocol + " is not served here");
      continue;
    }
    if (given->ListenPort != conf.ListenPort) {
      Log().WithFields(fields).Info("API bind on custom port:" +
                                    std::to_string(given->ListenPort));
    }
    const int port = ServedPort(*given, conf);
    auto definition = std::make_shared<apidef::APIDefinition>(*given);
    definition->Proxy.ListenPath = ResolveCollision(*given, counts, previous);
    ResolveSecretReferences(*definition);
    jsvm::LoadCustomMiddleware(*definition, conf);
    if (std::string why = InvalidReason(*definition); !why.empty()) {
      Log().WithFields(fields).Error(why);
      Log().WithFields(fields).Warning("Spec not valid, skipped!");
      continue;
    }
    if (port != 0 && !given->Internal) {
      // The first API that asks for a port says how it is served.
      const std::string protocol = given->Protocol.empty()
                                       ? (conf.HttpServerOptions.UseSSL ? "https" : "http")
                                       : given->Protocol;
      std::string taken;  // the other protocol the port is served with
      if (auto tcp = tcp_world.tcp_ports.find(port); tcp != tcp_world.tcp_ports.end()) {
        taken = tcp->second.protocol;
      } else {
        auto [service, added] = port_services.try_emplace(
            port, World::PortService{protocol, given->EnableProxyProtocol});
        if (!added && service->second.protocol != protocol) taken = service->second.protocol;
        tcp_world.port_services[port] = service->second;
      }
      if (!taken.empty()) {
        Log().WithFields(fields).WithField("port", std::to_string(port))
            .WithField("protocol", protocol)
            .Warning("Can't update router. Already found service with another protocol " + taken);
        continue;
      }
    }
    served.push_back(std::move(definition));
  }
  std::stable_sort(served.begin(), served.end(), [](const auto& a, const auto& b) {
    return a->Proxy.ListenPath.size() > b->Proxy.ListenPath.size();
  });
  world.port_services = std::move(port_services);
  world.tcp_ports = std::move(tcp_world.tcp_ports);
  return served;
}

// Compile and mount: each served definition compiled, its chains built and its routes mounted
// on its port's (and host's) router; one that fails is logged and left out.
void CompileAndMount(const std::vector<std::shared_ptr<apidef::APIDefinition>>& served,
                     const ChainFactory& make_chain,
                     const std::shared_ptr<const middleware::ErrorTemplates>& templates,
                     const std::shared_ptr<const middleware::NodeStores>& stores,
                     const std::shared_ptr<const config::Config>& snapshot,
                     const std::shared_ptr<LoadScope>& scope, World& world) {
  const config::Config& conf = *snapshot;
  std::map<std::pair<int, std::string>, mux::Router*> host_routers;
  for (const auto& definition : served) {
    auto fields = log::Fields{{"api_id", definition->APIID},
                              {"api_name", definition->Name},
                              {"org_id", definition->OrgID}};
    if (auto bundled = bundle::LoadBundle(*definition, conf); !bundled) {
      Log().WithFields(fields).WithError(bundled.error().message).Error("Couldn't load bundle");
    }
    if (trace::Enabled()) AddApiTracer(definition->Name);
    auto api = MakeApiContext(*definition, snapshot, stores, log::Get());
    if (!api) continue;
    ChainParts parts = make_chain(api, scope);
    if (parts.failure) {
      Log().WithFields(fields).Error("API not loaded: " + parts.failure->message);
      continue;
    }
    auto chain = middleware::Chain::Build(api, std::move(parts.steps), templates,
                                          std::move(parts.final_handler), SessionWriterOf(*api));
    if (!chain) {
      Log().WithFields(fields).Error("API not loaded: " + chain.error().message);
      continue;
    }

    if (definition->Internal) {
      // Reached only through loops ("orv://" targets): no route of its own.
      world.by_id[definition->APIID] = world.apis.size();
      world.apis.push_back({definition, std::move(*chain)});
      Log().WithFields(fields).Info("API Loaded");
      continue;
    }
    std::string host = conf.HostName;
    if (conf.EnableCustomDomains && !definition->Domain.empty()) host = definition->Domain;
    const int port = ServedPort(*definition, conf);
    mux::Router* router = port == 0 ? &world.router : &world.port_routers[port];
    if (!host.empty()) {
      auto& sub = host_routers[{port, host}];
      if (!sub) {
        auto made = router->Host(host);
        if (!made) {
          Log().WithFields(fields).Error("API not loaded: " + made.error().message);
          continue;
        }
        sub = *made;
      }
      router = sub;
    }
    std::size_t index = world.apis.size();
    // Side routes first: the listen path's route would take their paths too. Every template
    // is tried on a scratch router before any is mounted, so that an API that fails to mount
    // leaves no route of its own behind.
    std::string prefix = definition->Proxy.ListenPath + "{rest:.*}";
    mux::Router scratch;
    Status mounted = scratch.PathPrefix(prefix, 0);
    for (const auto& side : parts.side_routes) {
      if (mounted) mounted = scratch.Path(side.path, 0);
    }
    std::vector<Route> routes;
    for (auto& side : parts.side_routes) {
      if (!mounted) break;
      auto side_chain = middleware::Chain::Build(api, std::move(side.steps), templates,
                                                 std::move(side.final_handler),
                                                 SessionWriterOf(*api));
      if (!side_chain) {
        mounted = std::unexpected(side_chain.error());
        break;
      }
      routes.push_back({index, std::move(*side_chain)});
    }
    if (!mounted) {
      Log().WithFields(fields).Error("API not loaded: " + mounted.error().message);
      continue;
    }
    for (std::size_t i = 0; i < parts.side_routes.size(); ++i) {
      (void)router->Path(parts.side_routes[i].path, world.routes.size() + i);
    }
    (void)router->PathPrefix(prefix, world.routes.size() + routes.size());
    routes.push_back({index, *chain});
    world.routes.insert(world.routes.end(), routes.begin(), routes.end());
    world.apis.push_back({definition, std::move(*chain)});
    world.by_id[definition->APIID] = index;
    Log().WithFields(fields).Info("API Loaded");
  }
}

}  // namespace

std::shared_ptr<const World> LoadApps(const Definitions& definitions, const World* previous,
                                      const ChainFactory& make_chain,
                                      std::shared_ptr<const middleware::ErrorTemplates> templates,
                                      std::shared_ptr<const middleware::NodeStores> stores) {
  Log().Info("Loading API configurations.");
  EnforceOrgDataAgeForRpcKeys(definitions, stores);
  // The configuration every API of this load is compiled under and serves with.
  auto conf = config::Global();
  // Script event handlers of this load go into a VM of its own.
  jsvm::ResetGlobalEventsVM(*conf);
  auto world = std::make_shared<World>();
  auto served = ValidateAndOrder(definitions, previous, conf, stores, *world);
  auto scope = std::make_shared<LoadScope>();
  scope->templates = templates;
  CompileAndMount(served, make_chain, templates, stores, conf, scope, *world);
  Log().Info("Initialised API Definitions");
  scope->world.store(world.get());
  return world;
}

}  // namespace orv::gatewaylib::loader
