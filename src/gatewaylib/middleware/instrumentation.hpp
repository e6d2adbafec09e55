#pragma once
// The gateway's instrumentation stream: the control API's calls and every step of a chain
// record on it. Without a sink (the host adds one) a record costs one atomic load.
#include "lib/instrument/stream.hpp"

namespace orv::gatewaylib::middleware {

instrument::Stream& Instrumentation();

}  // namespace orv::gatewaylib::middleware
