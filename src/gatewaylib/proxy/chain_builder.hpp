#pragma once
// The request chain of an API in its fixed order (middleware::StepRows). The plan names every
// step the API's settings call for; the chain holds those of them this build provides (the
// others are logged as not available and left out, an access check replaced by a refusal),
// ending in the loop handler and the success handler.
//
//   auto factory = MakeChainFactory({.success = forward});   // for loader::LoadApps
#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/middleware/step_table.hpp"
#include "gatewaylib/proxy/api_runtime.hpp"

namespace orv::gatewaylib::proxy {

// Every family of request steps this build provides registers its factories (and its
// response processors) here: one line per family.
void RegisterRequestSteps(middleware::StepTable& table);
// The table they fill, made once.
const middleware::StepTable& RequestSteps();

loader::ChainFactory MakeChainFactory(ProxyServices services);

}  // namespace orv::gatewaylib::proxy
