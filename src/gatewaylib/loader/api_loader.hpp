#pragma once
// A load turns a set of API definitions into one immutable world: each valid API's chain
// mounted on a router at its listen path (longest listen path first, colliding listen paths
// renamed), and the registry of loaded APIs by id. The caller swaps the world in whole.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/loader/definition_source.hpp"
#include "gatewaylib/middleware/chain.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/mux/router.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::loader {

struct LoadedApi {
  std::shared_ptr<const apidef::APIDefinition> definition;
  std::shared_ptr<const middleware::Chain> chain;
};

// What a route of the router serves: a chain of one of the loaded APIs (its own, or one of
// its side routes').
struct Route {
  std::size_t api;  // index into World::apis
  std::shared_ptr<const middleware::Chain> chain;
};

struct World {
  mux::Router router;  // the node's main port (listen_port 0 or the node's own); targets index `routes`
  // The routers of APIs that asked for another port, by that port.
  std::map<int, mux::Router> port_routers;
  // How each of those ports is served: its protocol ("http" or "https", as the first API that
  // asked for it said) and whether its connections begin with a PROXY protocol header.
  struct PortService {
    std::string protocol;
    bool proxy_protocol = false;
  };
  std::map<int, PortService> port_services;
  // The TCP services ("tcp" and "tls" APIs) by port: the protocol and PROXY setting of the
  // first API that asked for the port, and each API's domain (with enable_custom_domains) and
  // target, with how a "tls" target is checked.
  struct TcpRoute {
    std::shared_ptr<const apidef::APIDefinition> definition;  // its discovery and targets
    // The compiled API (its event handlers and health checker over the load's stores), for
    // what happens to the API outside a connection: its uptime events and records.
    std::shared_ptr<const middleware::ApiContext> api;
    std::string api_id;
    std::string domain;
    std::string target;
    bool verify_peer = true;
    std::uint16_t min_version = 0;
  };
  struct TcpPort {
    std::string protocol;
    bool proxy_protocol = false;
    std::vector<TcpRoute> routes;
  };
  std::map<int, TcpPort> tcp_ports;
  std::vector<Route> routes;
  std::vector<LoadedApi> apis;  // in mounting order
  std::map<std::string, std::size_t> by_id;

  // The router of a port other than the main one; null when no API asked for it.
  const mux::Router* PortRouter(int port) const;
  const LoadedApi* Find(const std::string& api_id) const;
  // The compiled API of a loaded API of any protocol, "tcp" and "tls" ones included; null when
  // no API of that id is loaded.
  const middleware::ApiContext* ApiContextOf(const std::string& api_id) const;
  // The API whose id, or definition id in hex, equals `text`, or whose comparable name (its
  // name cut before the blank ahead of its first "#", each run of characters other than
  // letters and digits as one "-") equals it ignoring case; null for empty text.
  const LoadedApi* FuzzyFind(std::string_view text) const;
};

// What the chains of one load share: the error templates and, once the load is done (before
// it is served), the world it made. Chains keep the scope; the world keeps the chains.
struct LoadScope {
  std::shared_ptr<const middleware::ErrorTemplates> templates;
  std::atomic<const World*> world{nullptr};
  // Where building the chains logs; the shared logger when null.
  log::Logger* log = nullptr;
};

// A whole path the API serves besides its listen path (its rate-limit report), with a chain
// of its own; mounted ahead of the listen path.
struct SideRoute {
  std::string path;
  std::vector<std::shared_ptr<middleware::Middleware>> steps;
  middleware::Chain::Final final_handler;
};

// What an API's chain is made of: its steps and its final handler.
struct ChainParts {
  std::vector<std::shared_ptr<middleware::Middleware>> steps;
  middleware::Chain::Final final_handler;
  std::vector<SideRoute> side_routes;
  // Set when the API cannot be served as its definition asks (a response handler it names is
  // missing or refuses its options): the API is not loaded.
  std::optional<Error> failure;
};
// Builds an API's chain over what its steps share (its compiled spec, the node's stores).
using ChainFactory = std::function<ChainParts(const std::shared_ptr<const middleware::ApiContext>&,
                                              const std::shared_ptr<LoadScope>&)>;

// The entry an API's build logs through: "org_id", "api_id" and "api_name" on `logger`.
log::Entry ApiLog(log::Logger& logger, const apidef::APIDefinition& definition);

// What the steps of the API share, made once per API at each load: the definition compiled
// under `conf`, the snapshot of the node's configuration the load took (logging through
// ApiLog), its health checker writing to the stores' health store, and the
// authorisation store its auth provider names (storage::ldap::KeyStoreFor), and the node's
// stores it uses (middleware::StoresFor: the RPC key stores for the storage engine "rpc"). Null,
// logged, when the authorisation store cannot be made: the API is not served.
std::shared_ptr<const middleware::ApiContext> MakeApiContext(
    apidef::APIDefinition definition, std::shared_ptr<const config::Config> conf,
    std::shared_ptr<const middleware::NodeStores> stores, log::Logger& logger);

// The chain's session write-back: through the API's authorisation store when it has its own,
// else the stores' key sessions (none without stores).
middleware::Chain::SessionWriter SessionWriterOf(const middleware::ApiContext& api);

// The name an API is found by in internal loops.
std::string ComparableName(std::string_view name);

// The listen path and target URL with a secret reference ("secrets://", "env://",
// "consul://", "vault://") replaced by its value; one that cannot be resolved stays as it is.
void ResolveSecretReferences(apidef::APIDefinition& definition);

// Why a definition is not served (empty when it is valid): "Listen path is empty",
// "Listen path contains spaces, is invalid", "couldn't parse target URL: ...".
std::string InvalidReason(const apidef::APIDefinition& definition);

// The port an API is served on: 0 for the node's main port (its listen_port is 0 or the
// node's own), else the API's listen_port.
int ServedPort(const apidef::APIDefinition& definition, const config::Config& conf);

// Adds a "tcp" or "tls" API to the TCP services of its port; false (logged) when the port is
// taken by another protocol.
bool LoadTCPService(const apidef::APIDefinition& definition, const config::Config& conf,
                    World& world);

// A node-wide decision taken before a load compiles anything: when an API of `definitions` keeps
// its keys behind RPC (middleware::StoresFor), the organisations' data age bounds analytics on
// the whole node (config::Global's EnforceOrgDataAge), so every API of the load, compiled before
// or after that one, takes the same setting into its spec.
void EnforceOrgDataAgeForRpcKeys(const Definitions& definitions,
                                 const std::shared_ptr<const middleware::NodeStores>& stores);

// Builds the world of `definitions`. `previous` (may be null) lets an API that already served
// a colliding listen path keep it. An API on another port than the main one gets that port's
// router, served over the protocol of the first API that asked for it (an API asking for
// another protocol there is logged and left out). Invalid APIs, APIs of a protocol not served here and
// APIs whose chain cannot be built are logged and left out; the others load. The chains reach
// the node's `stores` (may be null: no session write-back, no health windows).
std::shared_ptr<const World> LoadApps(const Definitions& definitions, const World* previous,
                                      const ChainFactory& make_chain,
                                      std::shared_ptr<const middleware::ErrorTemplates> templates,
                                      std::shared_ptr<const middleware::NodeStores> stores = nullptr);

}  // namespace orv::gatewaylib::loader
