#pragma once
// The calling I/O thread's pipelined connection to the Redis that holds the response cache
// (`cache_storage` with `enable_separate_cache_store`, else `storage`): a cache hit is read
// without leaving the thread. Made at the first call on each thread and closed when it ends.
#include "gatewaylib/config/config.hpp"

namespace boost::asio {
class io_context;
}
namespace orv::platform::redis {
class PipelinedConnection;
}

namespace orv::gatewaylib::middleware::cache {

// Null when that Redis is not a plain single node (a cluster, a sentinel-watched master, TLS:
// those stay with the blocking client), or when the calling thread does not run `loop`.
platform::redis::PipelinedConnection* ThreadCacheConnection(boost::asio::io_context& loop,
                                                            const config::Config& conf);

}  // namespace orv::gatewaylib::middleware::cache
