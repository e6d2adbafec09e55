#include "gatewaylib/proxy/response_chain_builder.hpp"

#include "gatewaylib/proxy/chain_builder.hpp"

namespace orv::gatewaylib::proxy {
namespace {

// The processor's handler, made by the factory its name is registered with (RequestSteps);
// the error is the log's text.
Result<std::shared_ptr<middleware::OrvResponseHandler>> MakeProcessor(
    const apidef::ResponseProcessor& processor, const middleware::ApiContext& api,
    std::shared_ptr<const middleware::ErrorTemplates> templates) {
  const middleware::ProcessorFactory* factory = RequestSteps().ProcessorOf(processor.Name);
  if (factory == nullptr) {
    return Fail("No such processor: " + processor.Name, ErrorKind::kInvalidArgument);
  }
  auto handler = (*factory)({processor.Options, api, std::move(templates)});
  if (!handler) {
    return Fail("Failed to init processor: " + handler.error().message,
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
