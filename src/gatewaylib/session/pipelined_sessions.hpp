#pragma once
// A SessionManager's reads and writes of key sessions as commands for an I/O thread's pipelined
// connection to the storage section's single node (platform::redis::PipelinedConnection), sent
// by the caller beside commands of its own, with what the manager's blocking calls make of the
// replies. For a manager over a RedisCluster on the process's shared Redis slots while Redis
// counts as up (PipelinedStore; while it is down the blocking calls answer at once).
//
//   auto read = PipelinedDetail(keys, org, key, false);   // send read.command
//   auto session = DetailFromReply(read, ReplyAsDone(status, std::move(reply)));
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gatewaylib/notify/redis_notifier.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/reply.hpp"

namespace orv::gatewaylib::session {

// The manager's store when it may be used so now: a RedisCluster while the shared slots count
// Redis as up; null otherwise.
storage::RedisCluster* PipelinedStore(const SessionManager& keys);
// Whether some manager of the process may queue its writes for the background updater
// (optimisations_use_async_session_write): its writes then stay with UpdateSession.
bool WritesInBackground();

// SessionDetail's read as one command: GET, or MGET of the key's forms.
struct DetailRead {
  platform::redis::Command command;
  std::vector<std::string> forms;  // the MGET's forms in order; empty for a GET
  std::string key;
};
DetailRead PipelinedDetail(const SessionManager& keys, const std::string& org_id,
                           const std::string& key, bool hashed);
// What SessionDetail answers for that command's reply (an error when none came).
std::optional<user::SessionState> DetailFromReply(const DetailRead& read,
                                                  Result<platform::redis::Reply> reply,
                                                  std::string* found_under = nullptr);

// UpdateSession's work for a manager that writes synchronously: the record's SET (with its
// lifetime), then the notice to the other nodes (PUBLISH) when there is one to send.
struct PipelinedWrite {
  std::vector<platform::redis::Command> commands;
  std::string key;
  bool hashed = false;
  std::shared_ptr<const notify::RedisNotifier> notifier;
};
PipelinedWrite PipelinedUpdate(const SessionManager& keys, const std::string& key,
                               const user::SessionState& session, std::int64_t ttl, bool hashed);
// What UpdateSession answers once the replies of those commands are in (in their order); the
// key's cache entry is dropped then, after the write.
Status UpdateDone(const PipelinedWrite& write,
                  std::span<const Result<platform::redis::Reply>> replies);

// ResetQuota's removal of the key's counters as one DEL, to be sent with the writes rather than
// in the background.
platform::redis::Command PipelinedQuotaReset(const std::string& key,
                                             const user::SessionState& session, bool hashed);

}  // namespace orv::gatewaylib::session
