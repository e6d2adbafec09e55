#pragma once
// The sample definition a new API starts from.
#include "gatewaylib/apidef/api_definition.hpp"

namespace orv::gatewaylib::apidef {

// Every member zero, empty or absent except the sample version "Default" with one sample entry
// in each extended-path list; no name, api id, organisation or listen path.
APIDefinition DummyAPI();

}  // namespace orv::gatewaylib::apidef
