#pragma once
// The proxy reads target URLs through the request library's parser.
#include "gatewaylib/request/target_url.hpp"

namespace orv::gatewaylib::proxy {

using request::ParseTargetUrl;
using request::TargetUrl;

}  // namespace orv::gatewaylib::proxy
