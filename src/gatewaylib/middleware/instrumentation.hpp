#pragma once
// The gateway's instrumentation stream, as the chains record their steps on it.
#include "gatewaylib/systemapi/instrumentation.hpp"

namespace orv::gatewaylib::middleware {

using systemapi::Instrumentation;

}  // namespace orv::gatewaylib::middleware
