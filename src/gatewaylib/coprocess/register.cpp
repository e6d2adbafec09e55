/*
 * Connects the co-process and native hooks to the gateway's chains. RegisterSteps fills the step
 * table with factories, which run later, when a chain is built, and make a step from the hook
 * handed to them. Response hooks come about in two ways: ResponseHooks builds them from the API's
 * own list, and ResponseHookProcessor builds one from a processor's options. Both require a
 * co-process driver and initialise the hook before handing it out.
 */
#include "gatewaylib/coprocess/register.hpp"

#include <utility>

#include "gatewaylib/coprocess/coprocess_middleware.hpp"
#include "gatewaylib/coprocess/native_plugin.hpp"
#include "gatewaylib/coprocess/response_hook.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

using middleware::HookDriver;
using middleware::StepBuild;

bool CoProcessDriver(const apidef::APIDefinition& d) {
  return middleware::HookDriverOf(d) == HookDriver::kCoProcess;
}

// The co-process step of the hook the plan hands over.
middleware::StepFactory CoProcessHook(wire::HookType type) {
  // `type` is captured by value because the factory outlives this call. A null result means there
  // is no step, here when the definition or the hook is absent.
  return [type](const StepBuild& b) -> std::shared_ptr<middleware::Middleware> {
    const auto* d = b.api->definition();
    if (d == nullptr || b.step.hook == nullptr) return nullptr;
    std::shared_ptr<IdExtractor> extractor;
    // Other hook types pass a null extractor, since cached sessions stand in for the plug-in at
    // the key check alone.
    if (type == wire::HookType::CustomKeyCheck) {
      extractor = MakeIdExtractor(d->CustomMiddleware.IdExtractor);
    }
    const apidef::MiddlewareDefinition& hook = *b.step.hook;
    return std::make_shared<CoProcessMiddleware>(HookIdentity{type, hook.Name, hook.RawBodyOnly},
                                                 d->CustomMiddleware.Driver, std::move(extractor));
  };
}

// The native plug-in step of the hook the plan hands over.
std::shared_ptr<middleware::Middleware> NativeHook(const StepBuild& b) {
  if (b.step.hook == nullptr) return nullptr;
  return std::make_shared<NativePluginMiddleware>(b.step.hook->Path, b.step.hook->Name);
}

}  // namespace

void RegisterSteps(middleware::StepTable& table) {
  const std::pair<int, wire::HookType> rows[] = {
      {middleware::kPreHooks, wire::HookType::Pre},
      {middleware::kCustomKeyCheck, wire::HookType::CustomKeyCheck},
      {middleware::kPostKeyAuthHooks, wire::HookType::PostKeyAuth},
      {middleware::kPostHooks, wire::HookType::Post},
  };
  // Each row gets one factory per driver kind, so an API's driver picks between them at the same
  // place in the chain.
  for (const auto& [row, type] : rows) {
    table.Register(row, HookDriver::kCoProcess, CoProcessHook(type));
    table.Register(row, HookDriver::kNative, NativeHook);
  }
  table.RegisterProcessor(kResponseHookProcessor, [](const middleware::ProcessorBuild& b) {
    return ResponseHookProcessor(b.options, b.api, b.templates);
  });
}

middleware::ResponseHandlers ResponseHooks(
    const middleware::ApiContext& api, std::shared_ptr<const middleware::ErrorTemplates> templates) {
  middleware::ResponseHandlers hooks;
  const auto* d = api.definition();
  // Also covers an API without a definition: the result is an empty list, not an error.
  if (d == nullptr || !CoProcessDriver(*d)) return hooks;
  for (const auto& definition : d->CustomMiddleware.Response) {
    auto hook = std::make_shared<CustomMiddlewareResponseHook>(templates);
    // A hook whose Init fails is left out and the rest still run, unlike in ResponseHookProcessor,
    // which returns the error.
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
  // Decoding into a definition rejects options of the wrong shape here; the result is then encoded
  // again for Init, the same form that ResponseHooks passes.
  if (auto decoded = record::FromJsonValue(options, hook); !decoded) {
    return Fail("the response hook's options are not a hook definition: " +
                    decoded.error().message,
                ErrorKind::kInvalidArgument);
  }
  // Options can decode well and still lack a name, for instance {"raw_body_only": true}, so this
  // needs its own check.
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
