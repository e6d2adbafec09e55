/*
 * Builds the Redis commands for session reads and writes and later turns their replies into
 * results, without sending anything itself. What a reply means depends on choices made while
 * building, so DetailRead and PipelinedWrite carry the key, the forms and the command order across
 * the wait. PipelinedStore must have accepted the manager first, since the builders cast its store
 * unchecked.
 */
#include "gatewaylib/session/pipelined_sessions.hpp"

#include "gatewaylib/notify/pipelined_notice.hpp"
#include "gatewaylib/session/session_reads.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "gatewaylib/storage/pipelined_replies.hpp"
#include "gatewaylib/storage/redis_slots.hpp"

namespace orv::gatewaylib::session {

storage::RedisCluster* PipelinedStore(const SessionManager& keys) {
  if (!storage::RedisSlots::Shared()->Up()) return nullptr;
  // The cast gives null for a manager over another kind of store.
  return dynamic_cast<storage::RedisCluster*>(keys.Store().get());
}

bool WritesInBackground() { return ProcessSessionUpdater()->started(); }

DetailRead PipelinedDetail(const SessionManager& keys, const std::string& org_id,
                           const std::string& key, bool hashed) {
  const auto& store = static_cast<const storage::RedisCluster&>(*keys.Store());
  DetailRead read{.key = key};
  if (hashed) {
    // A hashed key goes behind the prefix as it is; FixKey is used only for keys given in plain
    // form.
    read.command = {"GET", keys.Store()->GetKeyPrefix() + key};
  } else if (storage::TokenOrg(key) == org_id) {
    read.command = {"GET", store.FixKey(key)};
  } else {
    // With "org1", "org1key-eeee" needs one GET, but "key-eeee" may be stored under more than one
    // form, so all its forms are fetched in one round trip.
    read.forms = KeyForms(org_id, key);
    read.command = storage::MultiGetCommand(store, read.forms);
  }
  return read;
}

std::optional<user::SessionState> DetailFromReply(const DetailRead& read,
                                                  Result<platform::redis::Reply> reply,
                                                  std::string* found_under) {
  if (found_under) *found_under = read.key;
  // Empty forms mark the command as a GET, whose reply is a single value and not an array.
  if (read.forms.empty()) return DetailOf(read.key, storage::RawValue(std::move(reply)));
  return DetailOf(read.key,
                  FirstFound(read.forms, storage::MultiValues(std::move(reply)), found_under));
}

PipelinedWrite PipelinedUpdate(const SessionManager& keys, const std::string& key,
                               const user::SessionState& session, std::int64_t ttl, bool hashed) {
  const auto& store = static_cast<const storage::RedisCluster&>(*keys.Store());
  PipelinedWrite write{.key = key, .hashed = hashed, .notifier = notify::MainNotifier()};
  // SetKey's EXPIRE after a SET that carries the same lifetime changes nothing: it is left out.
  platform::redis::Command set = {
      "SET", hashed ? keys.Store()->GetKeyPrefix() + key : store.FixKey(key),
      record::ToJson(session)};
  // A lifetime of 60 appends EX 60. At 0 or below the record is stored without expiry, and a plain
  // SET also clears any expiry the old record had.
  if (ttl > 0) {
    set.push_back("EX");
    set.push_back(std::to_string(ttl));
  }
  write.commands.push_back(std::move(set));
  if (write.notifier) {
    // If no signed notice can be made, the SET goes alone and UpdateDone expects one reply.
    if (auto text = notify::SignedNotice(KeySpaceNotification(key, hashed))) {
      write.commands.push_back({"PUBLISH", write.notifier->channel(), std::move(*text)});
    }
  }
  return write;
}

Status UpdateDone(const PipelinedWrite& write,
                  std::span<const Result<platform::redis::Reply>> replies) {
  // The replies must match the commands by position, SET first and PUBLISH second. Only the SET
  // decides the returned status; the notice's result goes to NoticeSent.
  Status stored = storage::Written(replies[0]);
  // Dropped even when the SET failed, which costs just another store read.
  SessionCache().Delete(KeyHashOf(write.key, write.hashed));
  if (write.commands.size() > 1) notify::NoticeSent(storage::Written(replies[1]));
  return stored;
}

platform::redis::Command PipelinedQuotaReset(const std::string& key,
                                             const user::SessionState& session, bool hashed) {
  // Redis runs one DEL as a unit, so no other command sees only some of the counters gone.
  platform::redis::Command del = {"DEL"};
  for (auto& counter : QuotaCounters(key, session, hashed)) del.push_back(std::move(counter));
  return del;
}

}  // namespace orv::gatewaylib::session
