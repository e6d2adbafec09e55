#include "gatewaylib/proxy/response_chain_builder.hpp"

#include "gatewaylib/middleware/transform/response_processors.hpp"

namespace orv::gatewaylib::proxy {

Result<middleware::ResponseHandlers> createResponseMiddlewareChain(
    const std::shared_ptr<const middleware::ApiContext>& api, const log::Entry& log) {
  middleware::ResponseHandlers handlers;
  for (const auto& processor : api->spec->def().ResponseProcessors) {
    auto handler = middleware::transform::MakeResponseProcessor(processor.Name);
    if (!handler) {
      log.Error("No such processor: " + processor.Name);
      return Fail("No such processor: " + processor.Name, ErrorKind::kInvalidArgument);
    }
    if (auto ready = handler->Init(processor.Options, *api); !ready) {
      log.Error("Failed to init processor: " + ready.error().message);
      return Fail("Failed to init processor: " + ready.error().message,
                  ErrorKind::kInvalidArgument);
    }
    log.Debug("Loading Response processor: " + processor.Name);
    handlers.push_back(std::move(handler));
  }
  return handlers;
}

}  // namespace orv::gatewaylib::proxy
