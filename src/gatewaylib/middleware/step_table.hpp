#pragma once
// The request chain's order, one row per place: the step's id (its place), its name, whether it
// decides who may call the API, its place in the rate-limit report chain, and when an API's
// settings call for it. The step families register the factories of the steps they provide:
//
//   StepTable table;
//   access::RegisterSteps(table);                // each family from its own folder
//   for (const auto& step : PlanRequestChain(definition, conf)) {
//     if (const StepFactory* make = table.FactoryOf(step.number)) steps.push_back((*make)(build));
//   }
//
// A step this build lacks is left out of the chain; one that guards access is replaced by a
// refusal (see MissingAccessCheck), so that no request passes unchecked.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/middleware/proxy_callbacks.hpp"
#include "lib/errors/error.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware {

// The rows by id; the ids are the places in the order.
enum StepId : int {
  kCors = 1,
  kPreHooks = 2,
  kVersionCheck = 3,
  kRateCheck = 4,
  kIPWhiteList = 5,
  kIPBlackList = 6,
  kCertificateCheck = 7,
  kOrganizationMonitor = 8,
  kRequestSizeLimit = 9,
  kContextVars = 10,
  kTrackEndpoint = 11,
  kGraphQL = 12,
  kOauth2KeyExists = 13,
  kBasicAuth = 14,
  kHTTPSignatureValidation = 15,
  kJWT = 16,
  kOpenID = 17,
  kCustomKeyCheck = 18,
  kAuthKey = 19,
  kPostKeyAuthHooks = 20,
  kStripAuth = 21,
  kKeyExpired = 22,
  kAccessRightsCheck = 23,
  kGranularAccess = 24,
  kRateLimitAndQuota = 25,
  kRateLimitForAPI = 26,
  kValidateJSON = 27,
  kTransform = 28,
  kTransformJQ = 29,
  kTransformHeaders = 30,
  kURLRewrite = 31,
  kTransformMethod = 32,
  kVirtualEndpoint = 33,
  kRequestSigning = 34,
  kPostHooks = 35,
  kRedisCache = 36,
};

// What the rows' conditions read.
struct PlanInput {
  const apidef::APIDefinition& definition;
  const config::Config& conf;
  // Some authentication step (ids 13 to 18) is already planned.
  bool authenticated = false;
};

struct StepRow {
  int id;
  std::string_view name;
  // Left out, requests would pass unchecked.
  bool guards_access;
  // The group of the rate-limit report chain the step joins (1 first, then 2, then 3); 0: not
  // in that chain.
  int report_group;
  // An authentication step: AuthKey is planned only when no such step is.
  bool authenticates;
  // Whether the API's settings call for the step.
  bool (*wanted)(const PlanInput&);
  // Hook rows only: the hooks' names, one step each, named after the row's name and the hook's.
  std::vector<std::string> (*hooks)(const PlanInput&) = nullptr;
};

// Every row, in chain order.
std::span<const StepRow> StepRows();
// The row of an id; null for an id no row has.
const StepRow* RowOf(int id);

// One step of an API's chain, by its row's id and its name.
struct PlannedStep {
  int number;
  std::string name;
  // Hook rows: the hook's place in its list of the API's hook definitions (the auth check: 0).
  int hook_index = -1;
};

// The steps the API's settings call for, in chain order.
std::vector<PlannedStep> PlanRequestChain(const apidef::APIDefinition& definition,
                                          const config::Config& conf);

// The steps of the rate-limit report route of a keyed API, out of its request chain's plan:
// the IP lists and organisation quotas, the version check, the authentication steps, key
// expiry and access rights.
std::vector<PlannedStep> PlanRateLimitChain(const std::vector<PlannedStep>& request_chain);

// The steps that decide whether a caller may use the API at all, out of its request chain's
// plan, with nothing counted: the IP lists, the client certificate check, the authentication
// steps, key expiry and access rights. What a route that sends requests on through the API's
// own chain (a batch) runs before it sends any.
std::vector<PlannedStep> PlanAccessChain(const std::vector<PlannedStep>& request_chain);

// Whether the planned step guards access.
bool GuardsAccess(const PlannedStep& step);

// What a factory makes a step of. A factory may make no step (null) for a planned step this
// build cannot run: it is then left out (or refused, for an access check) as when no factory
// is registered.
struct StepBuild {
  const std::shared_ptr<const ApiContext>& api;
  const PlannedStep& step;
  const log::Entry& log;  // the API's build log
  // What the proxy does for a step that answers in its place; null where no proxy is.
  std::shared_ptr<const ProxyCallbacks> proxy = nullptr;
};
using StepFactory = std::function<std::shared_ptr<Middleware>(const StepBuild&)>;

// The factories of the steps this build provides, by row id.
class StepTable {
 public:
  // A second factory for an id replaces the first and is reported by Check, unless the row is
  // shared (below).
  void Register(int id, StepFactory factory);
  // A row served by several families, the API's settings choosing one (the hook rows, by the
  // API's plug-in driver): its factories are tried in the order registered, and the first
  // that makes a step (not null) makes it.
  void RegisterShared(int id, StepFactory factory);
  // Null when no family provides the step.
  const StepFactory* FactoryOf(int id) const;
  // Fails, naming the first, when an id was registered twice or has no row.
  Status Check() const;

 private:
  std::map<int, StepFactory> factories_;
  std::vector<int> wrong_;
  std::set<int> shared_;
};

// The steps of `plan` the table provides, in plan order. An access check it lacks is replaced
// by a refusal where the first of them would stand, so that nothing after it runs. A custom
// key check whose step is not enabled for the API (EnabledForSpec) is left out, and when no
// other authentication step is made, AuthKey stands at its row instead.
struct AssembledSteps {
  std::vector<std::shared_ptr<Middleware>> steps;
  std::string missing_guards;  // the names of the access checks left out, comma-separated
};
AssembledSteps AssembleSteps(const StepTable& table, const std::vector<PlannedStep>& plan,
                             const std::shared_ptr<const ApiContext>& api, const log::Entry& log,
                             std::shared_ptr<const ProxyCallbacks> proxy = nullptr);

}  // namespace orv::gatewaylib::middleware
