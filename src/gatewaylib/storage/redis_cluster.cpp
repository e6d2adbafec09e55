/*
 * Carries out a key store's operations as Redis commands over a shared connection. A call
 * typically takes a client, turns the caller's name into the stored key with FixKey, sends one
 * command or a queued batch, and converts the reply to a plain value. Some methods send the key
 * exactly as given, so the caller must know which form each expects. When no client is available,
 * methods with a Result or Status return ErrRedisIsDown, while the others log and return an empty,
 * zero or false value. Deletes and listings by pattern share ScanKeys, and both rolling window
 * methods share RollingWindow.
 */
#include "gatewaylib/storage/redis_cluster.hpp"

#include <fmt/format.h>
#include <chrono>

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/rolling_window.hpp"
#include "lib/log/logger.hpp"
#include "platform/redis/client.hpp"

namespace orv::gatewaylib::storage {
namespace {

using platform::redis::Client;
using platform::redis::Command;
using platform::redis::Reply;

log::Entry Log() { return log::Get().Base(); }

void LogDown() { Log().Debug(kErrRedisIsDownText); }

// An integer reply carries its value in the integer field rather than in str, so it has to be
// formatted here to be usable as text.
std::string ReplyText(const Reply& reply) {
  return reply.IsInteger() ? std::to_string(reply.integer) : reply.str;
}

// Gives an error reply found inside a queued batch the same kind that Do gives a failed single
// command, so callers see one form of remote error.
Error ReplyError(const Reply& reply) { return Error(reply.str, ErrorKind::kRemote); }

// Runs queued commands as a pipeline or a MULTI/EXEC transaction.
Result<std::vector<Reply>> RunQueued(Client& client, const std::vector<Command>& commands,
                                     bool pipeline) {
  return pipeline ? client.Pipeline(commands) : client.Transaction(commands);
}

}  // namespace

Error ErrRedisIsDown() { return Error(std::string(kErrRedisIsDownText), kKindUnavailable); }
Error ErrKeyNotFound() { return Error(std::string(kErrKeyNotFoundText), kKindNotFound); }

// Fallback for stores that do not override it: it fails without touching the key, since a separate
// read and delete would let two callers take the same value.
Result<std::string> Handler::TakeKey(const std::string&) {
  return Fail("storage: this store cannot take a key atomically", ErrorKind::kFailedPrecondition);
}

// Fallback for stores without sorted sets. It reports failure rather than Ok, so a caller cannot
// believe the member was removed.
Status Handler::RemoveFromSortedSet(const std::string&, const std::string&) {
  return Fail("storage: this store has no sorted sets", ErrorKind::kFailedPrecondition);
}

// Wraps the given client in slots of its own, so this store shares its connection state with no
// other store unless the slots are passed on. is_cache_ keeps its default.
RedisCluster::RedisCluster(ClientPtr client, std::string key_prefix, bool hash_keys)
    : connection_(std::make_shared<RedisSlots>(std::move(client))),
      key_prefix_(std::move(key_prefix)),
      hash_keys_(hash_keys) {}

// Shares the slots with whoever else holds them, so a change of client or of the up state there is
// seen by this store on its next call. is_cache selects which client is asked for.
RedisCluster::RedisCluster(std::shared_ptr<RedisSlots> connection, std::string key_prefix,
                           bool hash_keys, bool is_cache)
    : connection_(std::move(connection)),
      key_prefix_(std::move(key_prefix)),
      hash_keys_(hash_keys),
      is_cache_(is_cache) {}

// Returns null both when there is no connection and when it is marked down, so callers need a
// single check. The client is fetched anew for each operation and held as a ClientPtr until the
// operation ends.
RedisCluster::ClientPtr RedisCluster::UpClient() const {
  if (!connection_ || !connection_->Up()) return nullptr;
  return connection_->Client(is_cache_);
}

// Skips the Up check that UpClient makes: a command is tried even while the connection is marked
// down, and any failure then comes from the command itself. Callers still have to handle null.
RedisCluster::ClientPtr RedisCluster::AnyClient() const {
  return connection_ ? connection_->Client(is_cache_) : nullptr;
}

// Only the name is hashed, never the prefix. The prefix must stay readable because GetKeys and
// DeleteAllKeys find this store's keys by matching it. Passing an already fixed key here would
// prefix it twice.
std::string RedisCluster::FixKey(std::string_view name) const {
  return key_prefix_ + (hash_keys_ ? HashStr(name) : std::string(name));
}

// Undoes the prefix part of FixKey, but not the hash: with hashing on, the result is the hashed
// name. With prefix "p-", "p-abc" becomes "abc". An empty prefix or a key without it leaves the
// key unchanged.
std::string RedisCluster::StripPrefix(std::string key) const {
  if (auto at = key.find(key_prefix_); !key_prefix_.empty() && at != std::string::npos) {
    key.erase(at, key_prefix_.size());
  }
  return key;
}

void RedisCluster::AddToSet(const std::string& key, const std::string& value) {
  std::string fixed = FixKey(key);
  Log().Debug("Pushing to raw key set: " + key);
  Log().Debug("Pushing to fixed key set: " + fixed);
  auto client = UpClient();
  if (!client) return LogDown();
  if (auto added = client->Do({"SADD", fixed, value}); !added) {
    Log().Error("Error trying to append keys: " + added.error().message);
  }
}

// Adding a member that is already present updates its score instead of adding it twice, as ZADD
// does.
void RedisCluster::AddToSortedSet(const std::string& key, const std::string& value, double score) {
  std::string fixed = FixKey(key);
  auto fields = log::Fields{{"keyName", key}, {"fixedKey", fixed}};
  Log().WithFields(fields).Debug("Pushing raw key to sorted set");
  auto client = UpClient();
  if (!client) return LogDown();
  // The "{}" format writes the shortest text that reads back as the same double. std::to_string
  // would keep six decimals and turn a score of 0.0000001 into 0.000000.
  if (auto added = client->Do({"ZADD", fixed, fmt::format("{}", score), value}); !added) {
    Log().WithFields(fields).WithError(added.error().message).Error("ZADD command failed");
  }
}

// Works on a Redis list despite the name: RPUSH keeps duplicates and insertion order. Such keys
// must be read with list commands, as GetListRange and GetAndDeleteSet do, because SMEMBERS on
// them is a type error.
void RedisCluster::AppendToSet(const std::string& key, const std::string& value) {
  std::string fixed = FixKey(key);
  Log().WithField("keyName", key).Debug("Pushing to raw key list");
  Log().WithField("fixedKey", fixed).Debug("Appending to fixed key list");
  auto client = UpClient();
  if (!client) return LogDown();
  if (auto pushed = client->Do({"RPUSH", fixed, value}); !pushed) {
    Log().WithError(pushed.error().message).Error("Error trying to append to set keys");
  }
}

// Sends one RPUSH per value in a single batch, so the values land in the list in the order given.
// It is not a transaction, so pushes from other clients may fall between them.
void RedisCluster::AppendToSetPipelined(const std::string& key,
                                        const std::vector<std::string>& values) {
  if (values.empty()) return;
  auto client = UpClient();
  if (!client) return LogDown();
  std::string fixed = FixKey(key);
  std::vector<Command> pushes;
  pushes.reserve(values.size());
  for (const auto& value : values) pushes.push_back({"RPUSH", fixed, value});
  if (auto pushed = client->Pipeline(pushes); !pushed) {
    Log().WithError(pushed.error().message).Error("Error trying to append to set keys");
  }
}

// DECR treats a missing key as 0, so decrementing one creates it with the value -1. The new value
// is not reported.
void RedisCluster::Decrement(const std::string& key) {
  auto client = UpClient();
  if (!client) return LogDown();
  if (auto decremented = client->Do({"DECR", FixKey(key)}); !decremented) {
    Log().Error("Error trying to decrement value:" + decremented.error().message);
  }
}

// Stops at the first failed DEL and returns false, by which time the keys before it are already
// gone. True therefore means that each key found by the scan was sent a successful DEL.
bool RedisCluster::DeleteAllKeys() {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return false;
  }
  // Only this store's keys: a shared Redis holds other stores' and other programs' data.
  auto keys = ScanKeys(*client, key_prefix_ + "*");
  if (!keys) {
    Log().WithError(keys.error().message).Error("Error trying to delete keys");
    return false;
  }
  for (const auto& key : *keys) {
    // Scanned keys are already in stored form, so they must not go through FixKey again. One key
    // per DEL also works on a cluster, where the keys may live in different slots.
    if (auto removed = client->Do({"DEL", key}); !removed) {
      Log().WithError(removed.error().message).Error("Error trying to delete keys");
      return false;
    }
  }
  return true;
}

// True only if a key was really removed. False covers a missing key, a failed command and a
// connection that is down alike.
bool RedisCluster::DeleteKey(const std::string& key) {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return false;
  }
  std::string fixed = FixKey(key);
  Log().Debug("DEL Key was: " + key);
  Log().Debug("DEL Key became: " + fixed);
  auto removed = client->Do({"DEL", fixed});
  if (!removed) {
    Log().WithError(removed.error().message).Error("Error trying to delete key");
    return false;
  }
  return removed->integer > 0;
}

// True means the deletion was sent or there was nothing to delete. A failed command is only
// logged, and keys that did not exist are not reported, so use DeleteKey when the outcome matters.
bool RedisCluster::DeleteKeys(const std::vector<std::string>& keys) {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return false;
  }
  // DEL without any key is an error in Redis, so an empty list has to end here. The check follows
  // the client check, so an empty list still gives false while the store is down.
  if (keys.empty()) {
    Log().Debug("RedisCluster called DEL - Nothing to delete");
    return true;
  }
  std::vector<std::string> fixed;
  fixed.reserve(keys.size());
  for (const auto& key : keys) fixed.push_back(FixKey(key));
  Log().Debug(fmt::format("Deleting: {}", fmt::join(fixed, " ")));
  // A cluster rejects a DEL whose keys fall into different hash slots, so there each key gets its
  // own command in a pipeline. A single node takes them all in one DEL.
  if (client->kind() == Client::Kind::Cluster) {
    std::vector<Command> deletes;
    for (const auto& key : fixed) deletes.push_back({"DEL", key});
    if (auto removed = client->Pipeline(deletes); !removed) {
      Log().Error("Error trying to delete keys:" + removed.error().message);
    }
  } else {
    Command del{"DEL"};
    del.insert(del.end(), fixed.begin(), fixed.end());
    if (auto removed = client->Do(del); !removed) {
      Log().Error("Error trying to delete keys: " + removed.error().message);
    }
  }
  return true;
}

// As DeleteKey, but the key is sent as given, so it must already be in stored form.
bool RedisCluster::DeleteRawKey(const std::string& key) {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return false;
  }
  auto removed = client->Do({"DEL", key});
  if (!removed) {
    Log().WithError(removed.error().message).Error("Error trying to delete key");
    return false;
  }
  return removed->integer > 0;
}

// The pattern is matched against stored keys and gets neither prefix nor hash, so the caller has
// to include the prefix. Unlike DeleteAllKeys, a failed DEL is logged and the loop goes on to the
// next key. Finding no match counts as success.
bool RedisCluster::DeleteScanMatch(const std::string& pattern) {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return false;
  }
  Log().Debug("Deleting: " + pattern);
  auto keys = ScanKeys(*client, pattern);
  if (!keys) {
    Log().Error("SCAN command field with err:" + keys.error().message);
    return false;
  }
  if (keys->empty()) {
    Log().Debug("RedisCluster called DEL - Nothing to delete");
    return true;
  }
  for (const auto& key : *keys) {
    Log().Info("Deleting: " + key);
    if (auto removed = client->Do({"DEL", key}); !removed) {
      Log().Error("Error trying to delete key: " + key + " - " + removed.error().message);
    }
  }
  Log().Info("Deleted: " + std::to_string(keys->size()) + " records");
  return true;
}

Result<bool> RedisCluster::Exists(const std::string& key) {
  auto client = AnyClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  Log().WithField("keyName", fixed).Debug("Checking if exists");
  auto found = client->Do({"EXISTS", fixed});
  if (!found) {
    Log().Error("Error trying to check if key exists: " + found.error().message);
    return std::unexpected(found.error());
  }
  // EXISTS answers with the number of keys found; one key was asked for, so the count is 1 or 0.
  return found->integer == 1;
}

// Reads a list, such as AppendToSet builds, and empties it in one step. The result is empty when
// the list is missing, when the store is down and when the transaction fails; the log tells these
// apart.
std::vector<std::string> RedisCluster::GetAndDeleteSet(const std::string& key) {
  Log().Debug("Getting raw key set: " + key);
  auto client = UpClient();
  if (!client) {
    LogDown();
    return {};
  }
  Log().Debug("keyName is: " + key);
  std::string fixed = FixKey(key);
  Log().Debug("Fixed keyname is: " + fixed);
  // MULTI/EXEC keeps other clients from pushing between the read and the delete; with two separate
  // commands such a value would be deleted unread. The range 0 to -1 is the whole list, and its
  // reply is the first of the two.
  auto replies = client->Transaction({{"LRANGE", fixed, "0", "-1"}, {"DEL", fixed}});
  if (!replies || replies->empty() || !(*replies)[0].IsArray()) {
    Log().Error("Multi command failed: " +
                (replies ? std::string("unexpected reply") : replies.error().message));
    return {};
  }
  auto& elements = (*replies)[0].elements;
  Log().Debug("Analytics returned: " + std::to_string(elements.size()));
  if (elements.empty()) return {};
  Log().Debug("Unpacked vals: " + std::to_string(elements.size()));
  std::vector<std::string> values;
  values.reserve(elements.size());
  for (auto& element : elements) values.push_back(std::move(element.str));
  return values;
}

// Returns the TTL reply unchanged: seconds left, -1 for a key without expiry, -2 for a missing
// key. A missing key is thus a value, not an error; ErrKeyNotFound here stands for a failed
// command.
Result<std::int64_t> RedisCluster::GetExp(const std::string& key) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  auto ttl = client->Do({"TTL", FixKey(key)});
  if (!ttl) {
    Log().Error("Error trying to get TTL: " + ttl.error().message);
    return std::unexpected(ErrKeyNotFound());
  }
  return ttl->integer;
}

// Same command and same values as GetExp, but a failed command keeps its own error, so the caller
// can tell what went wrong.
Result<std::int64_t> RedisCluster::GetKeyTTL(const std::string& key) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  auto ttl = client->Do({"TTL", FixKey(key)});
  if (!ttl) return std::unexpected(ttl.error());
  return ttl->integer;
}

Result<std::string> RedisCluster::GetKey(const std::string& key) { return GetRawKey(FixKey(key)); }

// Takes a key in stored form; GetKey comes here after FixKey. A failed command and a missing key
// both give ErrKeyNotFound, so only a store known to be down is told apart. An existing but empty
// value is returned as "".
Result<std::string> RedisCluster::GetRawKey(const std::string& key) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  auto value = client->Do({"GET", key});
  if (!value || value->IsNil()) {
    Log().Debug("Error trying to get value:" +
                (value ? std::string("redis: nil") : value.error().message));
    return std::unexpected(ErrKeyNotFound());
  }
  return std::move(value->str);
}

// GETDEL reads and removes in one command, so of several callers racing for a key only one gets
// the value. Unlike GetRawKey, a failed command keeps its own error, and ErrKeyNotFound is left
// for a key that is really absent.
Result<std::string> RedisCluster::TakeKey(const std::string& key) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  auto value = client->Do({"GETDEL", FixKey(key)});
  if (!value) {
    Log().WithError(value.error().message).Error("Error trying to take value");
    return std::unexpected(value.error());
  }
  if (value->IsNil()) return std::unexpected(ErrKeyNotFound());
  return std::move(value->str);
}

// Ok means the command ran. ZREM answers 0 for an absent member or key, and that is not treated as
// a failure.
Status RedisCluster::RemoveFromSortedSet(const std::string& key, const std::string& member) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  if (auto removed = client->Do({"ZREM", FixKey(key), member}); !removed) {
    Log().WithError(removed.error().message).Error("ZREM command failed");
    return std::unexpected(removed.error());
  }
  return Ok();
}

// Values stand in the order of the keys, with "" for a missing one, so the caller can pair them by
// index: if only the second of two keys holds "v", the result is {"", "v"}.
Result<std::vector<std::string>> RedisCluster::GetMultiKey(const std::vector<std::string>& keys) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  std::vector<std::string> values;
  values.reserve(keys.size());
  // MGET on a cluster needs its keys in one hash slot, so there a pipeline of single GETs takes
  // its place. Pipeline replies come in command order, which keeps the pairing with the keys.
  if (client->kind() == Client::Kind::Cluster) {
    std::vector<Command> gets;
    for (const auto& key : keys) gets.push_back({"GET", FixKey(key)});
    auto replies = client->Pipeline(gets);
    if (!replies) {
      Log().WithError(replies.error().message).Debug("Error trying to get value");
      return std::unexpected(ErrKeyNotFound());
    }
    for (auto& reply : *replies) values.push_back(reply.IsNil() ? "" : std::move(reply.str));
  } else {
    Command mget{"MGET"};
    for (const auto& key : keys) mget.push_back(FixKey(key));
    auto reply = client->Do(mget);
    if (!reply || !reply->IsArray()) {
      Log()
          .WithError(reply ? "unexpected reply" : reply.error().message)
          .Debug("Error trying to get value");
      return std::unexpected(ErrKeyNotFound());
    }
    for (auto& element : reply->elements) values.push_back(std::move(element.str));
  }
  // One non-empty value is enough for success. Empty and missing values look the same here, so
  // keys that exist but all hold "" also end in ErrKeyNotFound.
  for (const auto& value : values) {
    if (!value.empty()) return values;
  }
  return std::unexpected(ErrKeyNotFound());
}

// Lists stored keys that begin with the prefix and the filter, and returns them without the
// prefix. With hashing on, the returned names are hashes, which FixKey would hash again if they
// were passed to GetKey.
std::vector<std::string> RedisCluster::GetKeys(const std::string& filter) {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return {};
  }
  // The filter is hashed in the same way as FixKey hashes a name, so a full name leads to its
  // stored key. An empty filter must stay empty, since the hash of an empty string would narrow
  // the pattern instead of matching every name.
  std::string searched = filter.empty() ? "" : (hash_keys_ ? HashStr(filter) : filter);
  std::string pattern = key_prefix_ + searched + "*";
  Log().Debug("[STORE] Getting list by: " + pattern);
  auto keys = ScanKeys(*client, pattern);
  if (!keys) {
    Log().Error("Error while fetching keys:" + keys.error().message);
    return {};
  }
  for (auto& key : *keys) key = StripPrefix(std::move(key));
  return std::move(*keys);
}

std::map<std::string, std::string> RedisCluster::GetKeysAndValuesWithFilter(
    const std::string& filter) {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return {};
  }
  std::string searched = filter.empty() ? "" : (hash_keys_ ? HashStr(filter) : filter);
  auto keys = ScanKeys(*client, key_prefix_ + searched + "*");
  if (!keys) {
    Log().Error("Error trying to get filtered client keys");
    return {};
  }
  // Without this return an empty scan would lead to an MGET with no keys, which Redis answers with
  // an error.
  if (keys->empty()) return {};
  std::vector<Reply> values;
  if (client->kind() == Client::Kind::Cluster) {
    std::vector<Command> gets;
    for (const auto& key : *keys) gets.push_back({"GET", key});
    auto replies = client->Pipeline(gets);
    if (!replies) {
      Log().Error("Error trying to get client keys: " + replies.error().message);
      return {};
    }
    values = std::move(*replies);
  } else {
    Command mget{"MGET"};
    mget.insert(mget.end(), keys->begin(), keys->end());
    auto reply = client->Do(mget);
    // Keys and values are paired by index below, so a list of another length cannot be used and
    // the whole result is dropped.
    if (!reply || !reply->IsArray() || reply->elements.size() != keys->size()) {
      Log().Error("Error trying to get client keys: " +
                  (reply ? std::string("unexpected reply") : reply.error().message));
      return {};
    }
    values = std::move(reply->elements);
  }
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < keys->size() && i < values.size(); ++i) {
    // A key can vanish between the scan and the read. Its nil reply becomes "", so the name stays
    // in the map with an empty value.
    found[StripPrefix((*keys)[i])] = values[i].IsNil() ? "" : std::move(values[i].str);
  }
  return found;
}

// Both ends are inclusive and negative indexes count from the end, so 0 and -1 give the whole
// list. A missing key gives an empty vector, not an error.
Result<std::vector<std::string>> RedisCluster::GetListRange(const std::string& key,
                                                            std::int64_t from, std::int64_t to) {
  auto client = AnyClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  auto fields = log::Fields{{"keyName", key},
                            {"fixedKey", fixed},
                            {"from", std::to_string(from)},
                            {"to", std::to_string(to)}};
  Log().WithFields(fields).Debug("Getting list range");
  auto range = client->Do({"LRANGE", fixed, std::to_string(from), std::to_string(to)});
  if (!range || !range->IsArray()) {
    Error error = range ? Error("unexpected reply: " + range->Describe()) : range.error();
    Log().WithFields(fields).WithError(error.message).Error("LRANGE command failed");
    return std::unexpected(error);
  }
  std::vector<std::string> elements;
  elements.reserve(range->elements.size());
  for (auto& element : range->elements) elements.push_back(std::move(element.str));
  return elements;
}

// Returns the set's members under made-up index keys "0", "1" and so on, in the order Redis sent
// them, which has no meaning for a set. The map sorts its keys as text, so "10" comes before "2".
// A missing key gives an empty map.
Result<std::map<std::string, std::string>> RedisCluster::GetSet(const std::string& key) {
  std::string fixed = FixKey(key);
  Log().Debug("Getting from key set: " + key);
  Log().Debug("Getting from fixed key set: " + fixed);
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  auto members = client->Do({"SMEMBERS", fixed});
  if (!members || !members->IsArray()) {
    Error error = members ? Error("unexpected reply: " + members->Describe()) : members.error();
    Log().Error("Error trying to get key set:" + error.message);
    return std::unexpected(error);
  }
  std::map<std::string, std::string> numbered;
  for (std::size_t i = 0; i < members->elements.size(); ++i) {
    numbered[std::to_string(i)] = std::move(members->elements[i].str);
  }
  return numbered;
}

// False covers a value that is not a member, a failed command and a store that is down, so it does
// not prove absence.
bool RedisCluster::IsMemberOfSet(const std::string& key, const std::string& value) {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return false;
  }
  auto answer = client->Do({"SISMEMBER", FixKey(key), value});
  if (!answer) {
    Log().Error("Error trying to check set memeber: " + answer.error().message);
    return false;
  }
  Log()
      .WithFields({{"keyName", key}, {"value", value}, {"answer", ReplyText(*answer)}})
      .Debug("SISMEMBER");
  return answer->integer == 1;
}

// The bounds go to Redis as text, so its own forms work: "-inf" and "+inf" for open ends, and "(5"
// to exclude 5. A plain number is inclusive. Members come back in ascending score order.
Result<ScoredMembers> RedisCluster::GetSortedSetRange(const std::string& key,
                                                      const std::string& score_from,
                                                      const std::string& score_to) {
  auto client = AnyClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  auto fields = log::Fields{
      {"keyName", key}, {"fixedKey", fixed}, {"scoreFrom", score_from}, {"scoreTo", score_to}};
  Log().WithFields(fields).Debug("Getting sorted set range");
  auto range = client->Do({"ZRANGEBYSCORE", fixed, score_from, score_to, "WITHSCORES"});
  // WITHSCORES yields a flat list of member and score in turn, so an odd length cannot be split
  // into pairs and is rejected.
  if (!range || !range->IsArray() || range->elements.size() % 2 != 0) {
    Error error = range ? Error("unexpected reply: " + range->Describe()) : range.error();
    Log().WithFields(fields).WithError(error.message).Error("ZRANGEBYSCORE command failed");
    return std::unexpected(error);
  }
  ScoredMembers scored;
  // Steps through the list in pairs: "a", "1", "b", "2.5" gives members {a, b} and scores {1,
  // 2.5}. The two vectors stay the same length and share their index.
  for (std::size_t i = 0; i + 1 < range->elements.size(); i += 2) {
    scored.members.push_back(ReplyText(range->elements[i]));
    scored.scores.push_back(std::strtod(range->elements[i + 1].str.c_str(), nullptr));
  }
  return scored;
}

// Takes the same bounds as GetSortedSetRange. Ok does not tell how many members were removed, and
// removing none is also Ok.
Status RedisCluster::RemoveSortedSetRange(const std::string& key, const std::string& score_from,
                                          const std::string& score_to) {
  auto client = AnyClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  auto fields = log::Fields{
      {"keyName", key}, {"fixedKey", fixed}, {"scoreFrom", score_from}, {"scoreTo", score_to}};
  Log().WithFields(fields).Debug("Removing sorted set range");
  if (auto removed = client->Do({"ZREMRANGEBYSCORE", fixed, score_from, score_to}); !removed) {
    Log()
        .WithFields(fields)
        .WithError(removed.error().message)
        .Error("ZREMRANGEBYSCORE command failed");
    return std::unexpected(removed.error());
  }
  return Ok();
}

// The key is sent as given, without FixKey. A result of 0 marks a store that is down or a failed
// command when the counter only ever counts up, since INCR starts a missing key at 0 and so
// returns at least 1.
std::int64_t RedisCluster::IncrememntWithExpire(const std::string& key, std::int64_t expire) {
  auto client = UpClient();
  if (!client) {
    LogDown();
    return 0;
  }
  auto incremented = client->Do({"INCR", key});
  if (!incremented) {
    Log().Error("Error trying to increment value:" + incremented.error().message);
    return 0;
  }
  std::int64_t value = incremented->integer;
  // Counter names carry the key (or its hash): masked like the key itself.
  Log().Debug("Incremented key: " + config::ObfuscateKey(key) +
              ", val is: " + std::to_string(value));
  // Only the increment that creates the counter sets its lifetime. With expire 60, hits 2, 3 and
  // later leave the 60 seconds running; renewing the lifetime on each hit would keep a busy
  // counter from ever expiring.
  if (value == 1 && expire > 0) {
    Log().Debug("--> Setting Expire");
    (void)client->Do({"EXPIRE", key, std::to_string(expire)});
  }
  return value;
}

Status RedisCluster::RemoveFromList(const std::string& key, const std::string& value) {
  auto client = AnyClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  // The value is not logged: lists hold key names and certificate ids.
  auto fields = log::Fields{{"keyName", key}, {"fixedKey", fixed}};
  Log().WithFields(fields).Debug("Removing value from list");
  // The count of 0 tells LREM to remove every element equal to the value, not just the first.
  // Removing none still gives Ok.
  if (auto removed = client->Do({"LREM", fixed, "0", value}); !removed) {
    Log().WithFields(fields).WithError(removed.error().message).Error("LREM command failed");
    return std::unexpected(removed.error());
  }
  return Ok();
}

void RedisCluster::RemoveFromSet(const std::string& key, const std::string& value) {
  std::string fixed = FixKey(key);
  Log().Debug("Removing from raw key set: " + key);
  Log().Debug("Removing from fixed key set: " + fixed);
  auto client = UpClient();
  if (!client) return LogDown();
  if (auto removed = client->Do({"SREM", fixed, value}); !removed) {
    Log().Error("Error trying to remove keys: " + removed.error().message);
  }
}

// EXPIRE answers 0 for a missing key, which is still Ok here. A zero or negative lifetime makes
// Redis delete the key at once.
Status RedisCluster::SetExp(const std::string& key, std::int64_t expire) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  if (auto set = client->Do({"EXPIRE", FixKey(key), std::to_string(expire)}); !set) {
    Log().Error("Could not EXPIRE key: " + set.error().message);
    return std::unexpected(set.error());
  }
  return Ok();
}

// Fixes the key once and hands the stored form to SetRawKey. Without a lifetime, or after a failed
// write, the outcome of that write is final. If the later EXPIRE fails, the error is returned
// although the value has been stored.
Status RedisCluster::SetKey(const std::string& key, const std::string& value,
                            std::int64_t ttl_seconds) {
  std::string fixed = FixKey(key);
  if (auto stored = SetRawKey(fixed, value, ttl_seconds); !stored || ttl_seconds <= 0) {
    return stored;
  }
  // With a lifetime, EXPIRE follows on its own as well.
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  if (auto expiring = client->Do({"EXPIRE", fixed, std::to_string(ttl_seconds)}); !expiring) {
    Log().Error("Error trying to set expiry:" + expiring.error().message);
    return std::unexpected(expiring.error());
  }
  return Ok();
}

Status RedisCluster::SetRawKey(const std::string& key, const std::string& value,
                               std::int64_t ttl_seconds) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  Command set = {"SET", key, value};
  // EX sets value and lifetime in one command, so the key never exists without its expiry. With a
  // lifetime of 0 or less the option is left out, and a plain SET also clears any expiry the key
  // had before.
  if (ttl_seconds > 0) {
    set.push_back("EX");
    set.push_back(std::to_string(ttl_seconds));
  }
  if (auto stored = client->Do(set); !stored) {
    Log().Error("Error trying to set value: " + stored.error().message);
    return std::unexpected(stored.error());
  }
  return Ok();
}

// The address of the override is what marks the call as a recording one for RollingWindow; an
// empty string still counts as an override there, because only the pointer is tested.
WindowHits RedisCluster::SetRollingWindow(const std::string& key, std::int64_t per,
                                          const std::string& value_override, bool pipeline) {
  return RollingWindow(key, per, &value_override, pipeline);
}

WindowHits RedisCluster::GetRollingWindow(const std::string& key, std::int64_t per, bool pipeline) {
  return RollingWindow(key, per, nullptr, pipeline);
}

// Shared by both window methods: a null value_override means reading without recording a hit. The
// key is used as given, without FixKey. A store that is down or a failed batch yields an empty
// WindowHits, which looks the same as a window without hits.
WindowHits RedisCluster::RollingWindow(const std::string& key, std::int64_t per,
                                       const std::string* value_override, bool pipeline) {
  if (value_override) Log().Debug("Incrementing raw key: " + config::ObfuscateKey(key));
  auto client = UpClient();
  if (!client) {
    LogDown();
    return {};
  }
  // The clock is read once, so the commands and the logged window agree on the same instant. Times
  // are in nanoseconds while per is in seconds: a per of 60 reaches back 60'000'000'000.
  std::int64_t now = WindowNowNanos();
  if (value_override) {
    Log().Debug("keyName is: " + config::ObfuscateKey(key));
    Log().Debug("Now is:" + std::to_string(now));
    Log().Debug("Then is: " + std::to_string(now - per * 1'000'000'000));
  }
  std::vector<Command> commands = RollingWindowCommands(key, per, value_override, now);
  auto replies = RunQueued(*client, commands, pipeline);
  // A batch can succeed as a whole while one of its commands failed, and that failure shows only
  // as an error reply inside the list. The first one found turns the whole batch into an error, so
  // no count is built from a half-done window.
  if (replies) {
    for (const auto& reply : *replies) {
      if (reply.IsError()) {
        replies = std::unexpected(ReplyError(reply));
        break;
      }
    }
  }
  // This index must match the place of the range command in what RollingWindowCommands builds. The
  // size check comes before the access, so a short batch is refused instead of read past its end.
  constexpr std::size_t kRange = kRollingWindowRangeReply;
  if (!replies || replies->size() <= kRange || !(*replies)[kRange].IsArray()) {
    Log().Error("Multi command failed: " +
                (replies ? std::string("unexpected reply") : replies.error().message));
    return {};
  }
  WindowHits hits;
  for (auto& member : (*replies)[kRange].elements) hits.members.push_back(std::move(member.str));
  hits.count = static_cast<std::int64_t>(hits.members.size());
  Log().Debug("Returned: " + std::to_string(hits.count));
  return hits;
}

// The channel name is sent as given, without the store's prefix, so subscribers must use the same
// plain name. Ok does not mean anyone received the message, since the number of receivers is
// dropped.
Status RedisCluster::Publish(const std::string& channel, const std::string& message) {
  auto client = UpClient();
  if (!client) return std::unexpected(ErrRedisIsDown());
  if (auto published = client->Do({"PUBLISH", channel, message}); !published) {
    Log().Error("Error trying to set value: " + published.error().message);
    return std::unexpected(published.error());
  }
  return Ok();
}

// Blocks the calling thread and runs the callback on it for each message, so a slow callback
// delays the next Receive. It returns only with an error; to go on listening after that, the
// caller has to call it again.
Status RedisCluster::StartPubSubHandler(
    const std::string& channel,
    const std::function<void(const platform::redis::Message&)>& callback, std::stop_token stop) {
  if (!UpClient()) return std::unexpected(ErrRedisIsDown());
  auto client = AnyClient();
  if (!client) return Fail("Redis connection failed", kKindUnavailable);
  auto subscription = client->Subscribe({channel});
  if (!subscription) return std::unexpected(subscription.error());
  // The loop never looks at the stop token itself; a stop request closes the subscription instead,
  // from the requesting thread, or right here if stop was already requested. Declared after
  // subscription, the callback is destroyed first, and its destructor waits for a running Close,
  // so the captured reference stays valid.
  std::stop_callback closing(stop, [&] { (*subscription)->Close(); });
  using Kind = platform::redis::Message::Kind;
  for (;;) {
    auto message = (*subscription)->Receive();
    if (!message) {
      Log().Error("Error while receiving pubsub message:" + message.error().message);
      (*subscription)->Close();
      return std::unexpected(message.error());
    }
    // Confirmations of subscribing and unsubscribing reach the callback as well as real messages,
    // so it must check the kind. Kinds not listed are skipped, and an error message ends the loop
    // just as a failed Receive does.
    switch (message->kind) {
      case Kind::Subscribe:
      case Kind::Unsubscribe:
      case Kind::Message:
      case Kind::PMessage:
        callback(*message);
        break;
      case Kind::Error:
        Log().Error("Redis disconnected or error received, attempting to reconnect: " +
                    message->payload);
        (*subscription)->Close();
        return Fail(message->payload, ErrorKind::kRemote);
      default:
        break;
    }
  }
}

// Collects stored keys, prefix included, that match the pattern. Each master of a cluster holds
// only its own share of the keys, so every one is scanned in turn. Any failure discards what was
// gathered. SCAN may return a key more than once, and duplicates are not removed here.
Result<std::vector<std::string>> RedisCluster::ScanKeys(Client& client,
                                                        const std::string& pattern) {
  auto masters = client.Masters();
  if (!masters) return std::unexpected(masters.error());
  std::vector<std::string> keys;
  for (const auto& master : *masters) {
    std::string cursor = "0";
    do {
      auto page = master->Do({"SCAN", cursor, "MATCH", pattern});
      if (!page) return std::unexpected(page.error());
      if (!page->IsArray() || page->elements.size() != 2 || !page->elements[1].IsArray()) {
        return Fail("unexpected SCAN reply: " + page->Describe());
      }
      // A page holds the next cursor and a list of keys. The cursor alone decides when to stop: a
      // page may be empty while more follow, and "0" marks the end. As "0" also starts a scan, the
      // test has to come after the first request.
      cursor = page->elements[0].str;
      for (auto& key : page->elements[1].elements) keys.push_back(std::move(key.str));
    } while (cursor != "0");
  }
  return keys;
}

}  // namespace orv::gatewaylib::storage
