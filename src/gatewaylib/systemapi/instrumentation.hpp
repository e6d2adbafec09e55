#pragma once
// The gateway's instrumentation stream: the calls of its own endpoints (the control API's, an
// OAuth API's) and every step of a chain record on it. Without a sink (the host adds one) a
// record costs one atomic load.
#include "lib/instrument/stream.hpp"

namespace orv::gatewaylib::systemapi {

instrument::Stream& Instrumentation();

}  // namespace orv::gatewaylib::systemapi
