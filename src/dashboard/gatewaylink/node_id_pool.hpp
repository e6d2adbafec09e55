#pragma once
// The node-ID pool: the ids that gateway nodes can be given, in one Redis sorted set on
// NodeIDConn with each id's last sign of life as its score (Unix seconds). A member is
// "<node id>|<host name>", or the bare id when no host is known.
//
//   live:  score >= now - 5        (listed by GetLiveNodes)
//   spare: score <= now - 10       (leasable by GetSpareNode)
//
// An id whose node stops pinging becomes spare again after 10 seconds with no clean-up task.
// The *At forms take the current time, for tests and for callers that have it already.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/services/redis_connection.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::gatewaylink {

inline constexpr std::string_view kNodeIDPoolKey = "node-ids";
inline constexpr std::int64_t kLiveWindowSeconds = 5;
inline constexpr std::int64_t kSpareAfterSeconds = 10;
inline constexpr std::string_view kNoNodesAvailable = "No nodes available";

std::int64_t UnixNow();

// The member naming `node_id` held by `host` (the bare id for an empty host).
std::string NodeMember(std::string_view node_id, std::string_view host);

// Adds or refreshes the member with the score now (or `time`). Failures are only logged.
void SetNodePing(services::RedisConnection& conn, std::string_view node_id, std::string_view host);
void SetNodePingTo(services::RedisConnection& conn, std::string_view node_id, std::string_view host,
                   std::int64_t time);

// Members with a score of at least now - 5, oldest first.
Result<std::vector<std::string>> GetLiveNodes(services::RedisConnection& conn);
Result<std::vector<std::string>> GetLiveNodesAt(services::RedisConnection& conn, std::int64_t now);

// Leases the spare id idle longest to the node on `host`: its member then names that host and
// scores now; the other spare members are written back scored now - 10. Errors: the Redis
// failure, or kNoNodesAvailable (kind kNotFound) when nothing is spare. When the lease cannot
// be written, every member taken out is written back as it was read.
Result<std::string> GetSpareNode(services::RedisConnection& conn, std::string_view host);
Result<std::string> GetSpareNodeAt(services::RedisConnection& conn, std::string_view host,
                                   std::int64_t now);

// The id the pool holds for the `n`th node allowed (from 1): "node-<n>".
std::string PooledNodeID(std::int64_t n);

// Fills the pool at start: each of the ids of the first `allowed` nodes that the pool does not
// hold in any form is added as a bare member scored now - 10 (spare at once). Ids held, leased
// or not, stay as they are, and none is taken away. Returns how many were added; a Redis
// failure is logged ("Could not fill the node-ID pool: ...") and returned.
Result<std::int64_t> FillNodeIDPool(services::RedisConnection& conn, std::int64_t allowed);
Result<std::int64_t> FillNodeIDPoolAt(services::RedisConnection& conn, std::int64_t allowed,
                                      std::int64_t now);

}  // namespace orv::dashboard::gatewaylink
