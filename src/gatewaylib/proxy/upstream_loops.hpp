#pragma once
// Upstream clients on loops of their own, for exchanges that no server's I/O thread runs: a
// request whose Response was made by hand, a call made from a worker (the GraphQL engine's
// data sources). Two loops for the process, each client with its own connection pools, taken
// in turn.
#include "platform/http/upstream_client.hpp"

namespace orv::gatewaylib::proxy {

platform::http::UpstreamClient& SpareUpstreamClient();

}  // namespace orv::gatewaylib::proxy
