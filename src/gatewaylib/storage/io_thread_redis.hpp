#pragma once
// The I/O thread's own connection to the node's Redis, driven by the thread's event loop
// (platform::redis::PipelinedConnection), for the counters a request step asks for without
// leaving the thread:
//
//   if (auto* redis = storage::IoThreadRedis(*request.io_context, spec.GlobalConfig)) ...
//
// Only where the "storage" section names one plain node: a cluster, a sentinel-watched master
// or TLS stay with the blocking client (null here).
#include <memory>

#include "gatewaylib/config/config.hpp"

namespace boost::asio {
class io_context;
}
namespace orv::platform::redis {
class PipelinedConnection;
}

namespace orv::gatewaylib::storage {

// On the thread that runs `io`: its connection, made on first use and made anew when the
// storage settings of `conf` differ from those it was made with. It lives until the thread
// ends.
platform::redis::PipelinedConnection* IoThreadRedis(
    boost::asio::io_context& io, const std::shared_ptr<const config::Config>& conf);

}  // namespace orv::gatewaylib::storage
