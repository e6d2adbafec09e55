/*
 * Fills the step table with the virtual endpoint's factory, which makes a new VirtualEndpoint over
 * the API's VM on each call.
 */
#include "gatewaylib/jsvm/register.hpp"

#include "gatewaylib/jsvm/virtual_endpoint.hpp"

namespace orv::gatewaylib::jsvm {

void RegisterSteps(middleware::StepTable& table) {
  table.Register(middleware::kVirtualEndpoint,
                 [](const middleware::StepBuild& b) -> std::shared_ptr<middleware::Middleware> {
                   return std::make_shared<VirtualEndpoint>(ApiVM(b.api));
                 });
}

}  // namespace orv::gatewaylib::jsvm
