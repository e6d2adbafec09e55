#include "gatewaylib/coprocess/register.hpp"

#include "gatewaylib/coprocess/coprocess_middleware.hpp"
#include "gatewaylib/coprocess/native_plugin.hpp"
#include "gatewaylib/coprocess/response_hook.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

using middleware::StepBuild;

bool CoProcessDriver(const apidef::APIDefinition& d) {
  const auto& driver = d.CustomMiddleware.Driver;
  return !driver.empty() && driver != "otto" && driver != "goplugin";
}

const apidef::MiddlewareDefinition* HookAt(const apidef::NullableList<apidef::MiddlewareDefinition>& list,
                                            int index) {
  if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
  return &list[index];
}

middleware::StepFactory HookFactory(wire::HookType type) {
  return [type](const StepBuild& b) -> std::shared_ptr<middleware::Middleware> {
    const auto* d = b.api->definition();
    if (d == nullptr) return nullptr;
    const bool native = d->CustomMiddleware.Driver == "goplugin";
    if (!native && !CoProcessDriver(*d)) return nullptr;
    const auto& hooks = d->CustomMiddleware;
    const apidef::MiddlewareDefinition* hook = nullptr;
    std::shared_ptr<IdExtractor> extractor;
    switch (type) {
      case wire::HookType::Pre: hook = HookAt(hooks.Pre, b.step.hook_index); break;
      case wire::HookType::Post: hook = HookAt(hooks.Post, b.step.hook_index); break;
      case wire::HookType::PostKeyAuth: hook = HookAt(hooks.PostKeyAuth, b.step.hook_index); break;
      case wire::HookType::CustomKeyCheck:
        hook = &hooks.AuthCheck;
        extractor = MakeIdExtractor(hooks.IdExtractor);
        break;
      default: break;
    }
    if (hook == nullptr) return nullptr;
    if (native) return std::make_shared<NativePluginMiddleware>(hook->Path, hook->Name);
    return std::make_shared<CoProcessMiddleware>(HookIdentity{type, hook->Name, hook->RawBodyOnly},
                                                 hooks.Driver, std::move(extractor));
  };
}

}  // namespace

void RegisterSteps(middleware::StepTable& table) {
  table.Register(middleware::kPreHooks, HookFactory(wire::HookType::Pre));
  table.Register(middleware::kCustomKeyCheck, HookFactory(wire::HookType::CustomKeyCheck));
  table.Register(middleware::kPostKeyAuthHooks, HookFactory(wire::HookType::PostKeyAuth));
  table.Register(middleware::kPostHooks, HookFactory(wire::HookType::Post));
}

middleware::ResponseHandlers ResponseHooks(
    const middleware::ApiContext& api, std::shared_ptr<const middleware::ErrorTemplates> templates) {
  middleware::ResponseHandlers hooks;
  const auto* d = api.definition();
  if (d == nullptr || !CoProcessDriver(*d)) return hooks;
  for (const auto& definition : d->CustomMiddleware.Response) {
    auto hook = std::make_shared<CustomMiddlewareResponseHook>(templates);
    if (hook->Init(record::ToJsonValue(definition), api)) hooks.push_back(std::move(hook));
  }
  return hooks;
}

Result<std::shared_ptr<middleware::OrvResponseHandler>> ResponseHookProcessor(
    const middleware::Json& options, const middleware::ApiContext& api,
    std::shared_ptr<const middleware::ErrorTemplates> templates) {
  const auto* d = api.definition();
  if (d == nullptr || !CoProcessDriver(*d)) {
    return Fail("a response hook needs a co-process driver, the API's is '" +
                    (d != nullptr ? d->CustomMiddleware.Driver : std::string()) + "'",
                ErrorKind::kInvalidArgument);
  }
  apidef::MiddlewareDefinition hook;
  if (auto decoded = record::FromJsonValue(options, hook); !decoded) {
    return Fail("the response hook's options are not a hook definition: " +
                    decoded.error().message,
                ErrorKind::kInvalidArgument);
  }
  if (hook.Name.empty()) {
    return Fail("the response hook's options name no hook", ErrorKind::kInvalidArgument);
  }
  auto handler = std::make_shared<CustomMiddlewareResponseHook>(std::move(templates));
  if (auto ready = handler->Init(record::ToJsonValue(hook), api); !ready) {
    return std::unexpected(ready.error());
  }
  return handler;
}

}  // namespace orv::gatewaylib::coprocess
