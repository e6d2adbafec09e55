#include "gatewaylib/jsvm/steps/register.hpp"

#include "gatewaylib/jsvm/steps/js_middleware.hpp"
#include "gatewaylib/jsvm/steps/virtual_endpoint.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using middleware::StepBuild;

// The step of a hook the plan hands over, in the form its row asks for.
std::shared_ptr<middleware::Middleware> HookStep(const StepBuild& b) {
  const apidef::MiddlewareDefinition* hook = b.step.hook;
  if (hook == nullptr) return nullptr;
  HookMode mode;
  switch (b.step.id) {
    case middleware::kPreHooks:
      mode.pre = true;
      break;
    case middleware::kCustomKeyCheck:
      // The authentication check supplies the request's session.
      mode.pre = true;
      mode.auth = true;
      break;
    case middleware::kPostKeyAuthHooks:
      // After authentication, with the session the hook asks for, as a post hook.
      break;
    case middleware::kPostHooks:
      break;
    default:
      return nullptr;
  }
  mode.use_session = hook->RequireSession;
  return std::make_shared<JSMiddleware>(ApiVM(b.api), hook->Name, mode, b.proxy);
}

}  // namespace

void RegisterSteps(middleware::StepTable& table) {
  table.Register(middleware::kVirtualEndpoint,
                 [](const StepBuild& b) -> std::shared_ptr<middleware::Middleware> {
                   return std::make_shared<VirtualEndpoint>(ApiVM(b.api), b.proxy);
                 });
  for (int row : {middleware::kPreHooks, middleware::kCustomKeyCheck,
                  middleware::kPostKeyAuthHooks, middleware::kPostHooks}) {
    table.Register(row, middleware::HookDriver::kJavaScript, HookStep);
  }
}

}  // namespace orv::gatewaylib::jsvm
