#pragma once
// The request chain's order, one row per step: the step's id, its name, whether it decides who
// may call the API, its place in the rate-limit report chain, and when an API's settings call
// for it. The step families register the factories of the steps they provide, and the response
// processors an API may list by name:
//
//   StepTable table;
//   access::RegisterSteps(table);                // each family from its own folder
//   auto assembled = AssembleSteps(table, PlanRequestChain(definition, conf), api, log);
//   if (!assembled) ...;                         // a factory's error: the API is not loaded
//
// A factory is the one gate of its step: it makes the step, says the API does not want it after
// all (null), or fails, which keeps the API from loading. A step this build lacks is left out of
// the chain; one that guards access is replaced by a refusal (see MissingAccessCheck), so that
// no request passes unchecked.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/middleware/error_handler.hpp"
#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/middleware/proxy_callbacks.hpp"
#include "gatewaylib/middleware/response_chain.hpp"
#include "lib/errors/error.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware {

// The rows by id. An id names its row for good and is not its place: the chain's order is the
// rows' order (StepRows), and a new row takes a new id wherever it stands.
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

// The plug-in driver that runs an API's hooks (`custom_middleware.driver`): "otto" or none, the
// JavaScript machine; "goplugin", native plug-ins; any other, a co-process runtime.
enum class HookDriver { kJavaScript, kNative, kCoProcess };
HookDriver HookDriverOf(const apidef::APIDefinition& definition);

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
  // Hook rows only: the API's hook definitions of the row, one step each, named after the
  // row's name and the hook's.
  std::vector<const apidef::MiddlewareDefinition*> (*hooks)(const PlanInput&) = nullptr;
};

// Every row, in chain order.
std::span<const StepRow> StepRows();
// The row of an id; null for an id no row has.
const StepRow* RowOf(int id);

// One step of an API's chain, by its row's id and its name.
struct PlannedStep {
  int id;
  std::string name;
  // Hook rows: the hook's definition (in the definition the plan was made from, which outlives
  // the plan) and the driver that runs it.
  const apidef::MiddlewareDefinition* hook = nullptr;
  HookDriver driver = HookDriver::kJavaScript;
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

// What a factory makes a step of.
struct StepBuild {
  const std::shared_ptr<const ApiContext>& api;
  const PlannedStep& step;
  const log::Entry& log;  // the API's build log
  // What the proxy does for a step that answers in its place; null where no proxy is.
  std::shared_ptr<const ProxyCallbacks> proxy = nullptr;
};
// What a factory makes of its planned step: the step, ready to run; null when the API does not
// want it after all (the step's own check, EnabledForSpec, said no and logged why); or an
// error, which keeps the API from loading.
using StepMade = Result<std::shared_ptr<Middleware>>;
using StepFactory = std::function<StepMade(const StepBuild&)>;

// What a response processor's factory is given: the options of the API's entry in
// `response_processors`, the API, and what answers a response hook's failure.
struct ProcessorBuild {
  const Json& options;
  const ApiContext& api;
  std::shared_ptr<const ErrorTemplates> templates;
};
// The processor, initialised with its options; an error keeps the API from loading.
using ProcessorFactory =
    std::function<Result<std::shared_ptr<OrvResponseHandler>>(const ProcessorBuild&)>;

// The factory of a processor that needs nothing but its options: a new `Handler`, initialised
// with them (Init).
template <class Handler>
ProcessorFactory InitialisedProcessor() {
  return [](const ProcessorBuild& b) -> Result<std::shared_ptr<OrvResponseHandler>> {
    auto handler = std::make_shared<Handler>();
    if (auto ready = handler->Init(b.options, b.api); !ready) return std::unexpected(ready.error());
    return handler;
  };
}

// The factories of the steps this build provides, by row id (a hook row's by the driver of the
// hooks they make), and of the response processors, by name.
class StepTable {
 public:
  // A second factory for an id (and driver) replaces the first and is reported by Check.
  void Register(int id, StepFactory factory);
  // A hook row's factory for the hooks that `driver` runs.
  void Register(int id, HookDriver driver, StepFactory factory);
  void RegisterProcessor(std::string_view name, ProcessorFactory factory);
  // Null when no family provides the step.
  const StepFactory* FactoryOf(int id) const;
  const StepFactory* FactoryOf(const PlannedStep& step) const;
  // Null when no family provides a processor of that name.
  const ProcessorFactory* ProcessorOf(std::string_view name) const;
  // Fails, naming the first, when an id or a processor's name was registered twice, or an id
  // has no row.
  Status Check() const;

 private:
  void Add(int id, int driver, StepFactory factory);
  // By id and driver (-1 for rows that are not hook rows).
  std::map<std::pair<int, int>, StepFactory> factories_;
  std::map<std::string, ProcessorFactory, std::less<>> processors_;
  std::vector<int> wrong_;
  std::vector<std::string> wrong_processors_;
};

// The steps of `plan` the table provides, in plan order, each made by its factory, then
// checked by its own EnabledForSpec and prepared by its Init: the one place where either runs.
// An access check the table lacks is replaced by a refusal where the first of them would
// stand, so that nothing after it runs. A step its factory or its check does not want is left
// out; when that is an authentication step and no other one is made, AuthKey stands at its
// row instead. An error of a factory is the assembly's: the API is not loaded.
struct AssembledSteps {
  std::vector<std::shared_ptr<Middleware>> steps;
  std::string missing_guards;  // the names of the access checks left out, comma-separated
};
Result<AssembledSteps> AssembleSteps(const StepTable& table, const std::vector<PlannedStep>& plan,
                             const std::shared_ptr<const ApiContext>& api, const log::Entry& log,
                             std::shared_ptr<const ProxyCallbacks> proxy = nullptr);

}  // namespace orv::gatewaylib::middleware
