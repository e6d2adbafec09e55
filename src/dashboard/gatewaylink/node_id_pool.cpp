/*
 * Leases, refreshes and lists gateway node ids in one Redis sorted set, where a member's score is
 * the time it was last seen. Every operation is a comparison or a write of scores, so an id moves
 * between live and spare merely by time passing. The forms without a time argument read the clock
 * once and pass it on. Leasing is the one operation that takes members out, and it must put them
 * back on each path that follows.
 */
#include "dashboard/gatewaylink/node_id_pool.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>

#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink {
namespace {


log::Entry NodeIdPoolLog() { return log::Shared().WithField("prefix", "node-ids"); }

// Puts members back as spare; each failure is logged and the rest still tried.
void WriteBack(services::RedisConnection& conn, const std::vector<std::string>& members,
               std::int64_t score) {
  for (const auto& member : members) {
    if (auto written = conn.AddScoredMembers(kNodeIDPoolKey, {{score, member}}); !written) {
      NodeIdPoolLog().Error("Problem re-inserting node IDs: " + written.error().message);
    }
  }
}

}  // namespace

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string NodeMember(std::string_view node_id, std::string_view host) {
  if (host.empty()) return std::string(node_id);
  return fmt::format("{}|{}", node_id, host);
}

void SetNodePing(services::RedisConnection& conn, std::string_view node_id, std::string_view host) {
  SetNodePingTo(conn, node_id, host, UnixNow());
}

void SetNodePingTo(services::RedisConnection& conn, std::string_view node_id, std::string_view host,
                   std::int64_t time) {
  if (auto added = conn.AddScoredMembers(kNodeIDPoolKey, {{time, NodeMember(node_id, host)}});
      !added) {
    NodeIdPoolLog().Error("Failed to add NodeID to register: " + added.error().message);
  }
}

Result<std::vector<std::string>> GetLiveNodes(services::RedisConnection& conn) {
  return GetLiveNodesAt(conn, UnixNow());
}

Result<std::vector<std::string>> GetLiveNodesAt(services::RedisConnection& conn, std::int64_t now) {
  NodeIdPoolLog().Debug("Getting available node list");
  // The bound is inclusive: with now = 1700000000, a member scored 1699999995 is still live and
  // one scored 1699999994 is not.
  return conn.MembersScoredFrom(kNodeIDPoolKey, now - kLiveWindowSeconds);
}

Result<std::string> GetSpareNode(services::RedisConnection& conn, std::string_view host) {
  return GetSpareNodeAt(conn, host, UnixNow());
}

Result<std::string> GetSpareNodeAt(services::RedisConnection& conn, std::string_view host,
                                   std::int64_t now) {
  NodeIdPoolLog().Debug("Getting available node ID");
  const std::int64_t spare_score = now - kSpareAfterSeconds;
  // This removes the members it returns, so until the write below the pool lacks them, and a
  // second caller cannot be given the same id meanwhile.
  auto taken = conn.TakeMembersScoredUpTo(kNodeIDPoolKey, spare_score);
  if (!taken) {
    NodeIdPoolLog().Error("Multi command failed: " + taken.error().message);
    return std::unexpected(taken.error());
  }
  NodeIdPoolLog().Debug(fmt::format("Cut: [{}]", fmt::join(*taken, " ")));
  // Nothing was taken out here, so there is nothing to write back.
  if (taken->empty()) return Fail(std::string(kNoNodesAvailable), ErrorKind::kNotFound);

  // The member idle longest is leased: its id, whatever host it named before.
  const std::string leased = services::SplitNodeData(taken->front()).first;
  // With "a|h1" and "b" taken and host "h2", this writes "a|h2" scored now and "b" scored now -
  // 10. The old member "a|h1" is already removed, so the id does not appear twice.
  std::vector<std::pair<std::int64_t, std::string>> writes{{now, NodeMember(leased, host)}};
  for (std::size_t i = 1; i < taken->size(); ++i) writes.emplace_back(spare_score, (*taken)[i]);
  // The lease and the write-back go in one command, so that a failure loses no member.
  if (auto written = conn.AddScoredMembers(kNodeIDPoolKey, writes); !written) {
    // The leased member goes back under its old name too. All get the same score, so how long each
    // had been idle is no longer told apart.
    WriteBack(conn, *taken, spare_score);
    return std::unexpected(written.error());
  }
  return leased;
}

std::string PooledNodeID(std::int64_t n) { return fmt::format("node-{}", n); }

Result<std::int64_t> FillNodeIDPool(services::RedisConnection& conn, std::int64_t allowed) {
  return FillNodeIDPoolAt(conn, allowed, UnixNow());
}

Result<std::int64_t> FillNodeIDPoolAt(services::RedisConnection& conn, std::int64_t allowed,
                                      std::int64_t now) {
  std::vector<std::string> ids;
  // A negative count must become 0 before the cast, or it would turn into a huge unsigned size and
  // reserve would throw.
  ids.reserve(static_cast<std::size_t>(std::max<std::int64_t>(allowed, 0)));
  for (std::int64_t n = 1; n <= allowed; ++n) ids.push_back(PooledNodeID(n));
  // The score now - 10 is exactly the spare limit, so a new id can be leased at the same second.
  auto added = conn.AddNodeIDsNotHeld(kNodeIDPoolKey, ids, now - kSpareAfterSeconds);
  if (!added) {
    NodeIdPoolLog().Error("Could not fill the node-ID pool: " + added.error().message);
    return added;
  }
  if (*added > 0) NodeIdPoolLog().Info(fmt::format("{} node IDs added to the pool", *added));
  return added;
}

}  // namespace orv::dashboard::gatewaylink
