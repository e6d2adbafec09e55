#include "gatewaylib/jsvm/steps/register.hpp"

#include "gatewaylib/jsvm/steps/js_middleware.hpp"
#include "gatewaylib/jsvm/steps/virtual_endpoint.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using middleware::StepBuild;

bool JavaScriptDriver(const apidef::APIDefinition& d) {
  return d.CustomMiddleware.Driver.empty() || d.CustomMiddleware.Driver == "otto";
}

// The hook a planned step stands for: its name follows the row's name and a space.
const apidef::MiddlewareDefinition* HookNamed(
    const apidef::NullableList<apidef::MiddlewareDefinition>& hooks, const StepBuild& b) {
  auto space = b.step.name.find(' ');
  if (space == std::string::npos) return nullptr;
  std::string_view name = std::string_view(b.step.name).substr(space + 1);
  for (const auto& hook : hooks) {
    if (hook.Name == name) return &hook;
  }
  return nullptr;
}

std::shared_ptr<middleware::Middleware> HookStep(const StepBuild& b) {
  const auto* d = b.api->definition();
  if (d == nullptr || !JavaScriptDriver(*d)) return nullptr;
  const auto& hooks = d->CustomMiddleware;
  const apidef::MiddlewareDefinition* hook = nullptr;
  HookMode mode;
  switch (b.step.number) {
    case middleware::kPreHooks:
      hook = HookNamed(hooks.Pre, b);
      mode.pre = true;
      break;
    case middleware::kCustomKeyCheck:
      // The authentication check supplies the request's session.
      hook = &hooks.AuthCheck;
      mode.pre = true;
      mode.auth = true;
      break;
    case middleware::kPostKeyAuthHooks:
      // After authentication, with the session the hook asks for, as a post hook.
      hook = HookNamed(hooks.PostKeyAuth, b);
      break;
    case middleware::kPostHooks:
      hook = HookNamed(hooks.Post, b);
      break;
    default:
      return nullptr;
  }
  if (hook == nullptr) return nullptr;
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
    table.RegisterShared(row, HookStep);
  }
}

}  // namespace orv::gatewaylib::jsvm
