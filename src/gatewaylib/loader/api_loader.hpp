#pragma once
// A load turns a set of API definitions into one immutable world: each valid API's chain
// mounted on a router at its listen path (longest listen path first, colliding listen paths
// renamed), and the registry of loaded APIs by id. The caller swaps the world in whole.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/loader/definition_source.hpp"
#include "gatewaylib/middleware/chain.hpp"
#include "gatewaylib/mux/router.hpp"

namespace orv::gatewaylib::loader {

struct LoadedApi {
  std::shared_ptr<const apidef::APIDefinition> definition;
  std::shared_ptr<const middleware::Chain> chain;
};

struct World {
  mux::Router router;           // targets index `apis`
  std::vector<LoadedApi> apis;  // in mounting order
  std::map<std::string, std::size_t> by_id;

  const LoadedApi* Find(const std::string& api_id) const;
};

// What an API's chain is made of: its steps and its final handler.
struct ChainParts {
  std::vector<std::shared_ptr<middleware::Middleware>> steps;
  middleware::Chain::Final final_handler;
};
using ChainFactory = std::function<ChainParts(const apidef::APIDefinition&)>;

// Why a definition is not served (empty when it is valid): "Listen path is empty",
// "Listen path contains spaces, is invalid", "couldn't parse target URL: ...".
std::string InvalidReason(const apidef::APIDefinition& definition);

// Builds the world of `definitions`. `previous` (may be null) lets an API that already served
// a colliding listen path keep it. Invalid APIs and APIs whose chain cannot be built are
// logged and left out; the others load.
std::shared_ptr<const World> LoadApps(const Definitions& definitions, const World* previous,
                                      const ChainFactory& make_chain,
                                      std::shared_ptr<const middleware::ErrorTemplates> templates);

}  // namespace orv::gatewaylib::loader
