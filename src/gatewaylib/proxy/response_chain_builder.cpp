#include "gatewaylib/proxy/response_chain_builder.hpp"

#include "gatewaylib/coprocess/register.hpp"
#include "gatewaylib/middleware/transform/response_processors.hpp"

namespace orv::gatewaylib::proxy {
namespace {

// The processor's handler, initialised with its options; the error is the log's text.
Result<std::shared_ptr<middleware::OrvResponseHandler>> MakeProcessor(
    const apidef::ResponseProcessor& processor, const middleware::ApiContext& api,
    std::shared_ptr<const middleware::ErrorTemplates> templates) {
  if (processor.Name == coprocess::kResponseHookProcessor) {
    auto hook = coprocess::ResponseHookProcessor(processor.Options, api, std::move(templates));
    if (!hook) {
      return Fail("Failed to init processor: " + hook.error().message,
                  ErrorKind::kInvalidArgument);
    }
    return *hook;
  }
  auto handler = middleware::transform::MakeResponseProcessor(processor.Name);
  if (!handler) return Fail("No such processor: " + processor.Name, ErrorKind::kInvalidArgument);
  if (auto ready = handler->Init(processor.Options, api); !ready) {
    return Fail("Failed to init processor: " + ready.error().message,
                ErrorKind::kInvalidArgument);
  }
  return handler;
}

}  // namespace

Result<middleware::ResponseHandlers> createResponseMiddlewareChain(
    const std::shared_ptr<const middleware::ApiContext>& api, const log::Entry& log,
    std::shared_ptr<const middleware::ErrorTemplates> templates) {
  middleware::ResponseHandlers handlers;
  for (const auto& processor : api->spec->def().ResponseProcessors) {
    auto handler = MakeProcessor(processor, *api, templates);
    if (!handler) {
      log.Error(handler.error().message);
      return std::unexpected(handler.error());
    }
    log.Debug("Loading Response processor: " + processor.Name);
    handlers.push_back(std::move(*handler));
  }
  return handlers;
}

}  // namespace orv::gatewaylib::proxy
