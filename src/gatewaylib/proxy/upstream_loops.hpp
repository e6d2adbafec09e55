#pragma once
// Loops of the proxy's own for upstream exchanges that no server's I/O thread runs (a Response
// made by hand, a call made from a worker): two threads for the process, each with one
// upstream client and its connection pools.
//
//   auto& client = UpstreamLoopClient();
//   client.Post([&] { exchange = client.Send(std::move(request), receiver); });
#include "platform/http/client/upstream_client.hpp"

namespace orv::gatewaylib::proxy {

// The client of one of the loops, taken in turn; made with the loops at the first call.
platform::http::UpstreamClient& UpstreamLoopClient();

}  // namespace orv::gatewaylib::proxy
