#pragma once
// Every Redis access of the server goes through a RedisConnection: a client built from the
// configuration when first needed (single node, sentinel-watched master or cluster), a fixed
// key prefix in front of every key name, and the few operations the server uses.
//
//   auto token = RedisConn.GetKey(session_id);   // GET "orv-admin-api-" + session_id
//   RedisConn.SetKey(name, json, 3600);          // SET ... EX 3600, one command
//
// Four process-wide connections exist, one per key family (below); other components may make
// further connections of their own (with an empty prefix, for instance).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/redis/client.hpp"
#include "platform/redis/connection.hpp"

namespace orv::config {
struct Config;
}

namespace orv::dashboard::services {

// A published message as a subscriber's callback receives it.
struct RedisMessage {
  std::string channel;
  std::string pattern;  // empty for a plain subscription
  std::string payload;
};

// Key names listed by Keys or Scan. On failure `status` holds the first error and `names`
// what was collected before it, with the prefix still on.
struct KeyListing {
  std::vector<std::string> names;
  Status status;
};

enum class RedisMode { Single, Sentinel, Cluster };

// The client a configuration asks for: its kind and options.
struct RedisOpts {
  RedisMode mode = RedisMode::Single;
  platform::redis::Options options;
};

// "host:port" addresses: redis_addrs, else redis_hosts, else redis_host with a non-zero
// redis_port, else none.
std::vector<std::string> GetRedisAddrs(const config::Config& config);
// Mode, addresses (with the mode's default when none), timeouts, TLS, password, database.
RedisOpts RedisOptsFromConfig(const config::Config& config);

class RedisConnection {
 public:
  explicit RedisConnection(std::string key_prefix) : KeyPrefix(std::move(key_prefix)) {}
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Put in front of every key name the operations take; never in front of channel names.
  const std::string KeyPrefix;

  // Builds a client from the configuration of this moment and puts it in place of the
  // current one. Opens nothing yet: connection problems show up in the first command.
  bool Connect();

  // GET; a missing key is an error of kind ErrorKind::kNotFound.
  Result<std::string> GetKey(std::string_view keyName);
  // How GetKeyAndRenew treats the key's lifetime.
  enum class Renewal {
    kIfExpiring,  // started again when the key has one (GET and EXPIRE ... XX)
    kAlways,      // started again, also where there was none (GETEX ... EX): the caller knows
                  // the key lives for the lifetime after its last use
    kNone,        // left alone: the caller knows the key has none (GET)
  };
  // GET and the lifetime started again at `lifetime` seconds as `renewal` says, in one round
  // trip: GET and EXPIRE ... XX sent together (a key without expiry keeps none), or GETEX
  // alone. A lifetime of 0 or below is none to start: kAlways then reads as kIfExpiring. A
  // server before 7.0, which refuses XX (and before 6.2 GETEX), is told apart by its first
  // refusal and renewed by a server-side script (as kIfExpiring) from then on. With
  // Renewal::kNone, GET alone. The value read is this thread's: it stays valid until the
  // thread's next GetKeyAndRenew.
  Result<std::string_view> GetKeyAndRenew(std::string_view keyName, std::int64_t lifetime,
                                          Renewal renewal = Renewal::kIfExpiring);
  // GetKeyAndRenew with a GET of `alongName` in the same round trip; its value (or error) goes
  // to `along`. After the server refused a renewal command, two round trips as before.
  Result<std::string_view> GetKeyAndRenewReadingAlong(std::string_view keyName,
                                                      std::int64_t lifetime, Renewal renewal,
                                                      std::string_view alongName,
                                                      Result<std::string>& along);
  // The same with a GET of each of `alongNames`, their values (or errors) to `along` in order.
  Result<std::string_view> GetKeyAndRenewReadingAlong(std::string_view keyName,
                                                      std::int64_t lifetime, Renewal renewal,
                                                      std::span<const std::string_view> alongNames,
                                                      std::span<Result<std::string>> along);
  // The same read sent by the caller over a connection of its own (an event loop's): its
  // commands appended to `out` in RESP form; returns how many (2 with Renewal::kIfExpiring,
  // else 1). None (0, nothing appended) once the server has refused a renewal command:
  // GetKeyAndRenew alone reads then.
  std::size_t AppendRenewCommands(std::string& out, std::string_view keyName,
                                  std::int64_t lifetime, Renewal renewal) const;
  // What GetKeyAndRenew makes of the replies of those commands (the value is seen in
  // `replies`); nullopt when the server refused one, after which GetKeyAndRenew reads by
  // script.
  std::optional<Result<std::string_view>> RenewedValue(
      std::span<const platform::redis::Reply> replies);
  // EXPIRE ... XX alone: the lifetime of a key read with Renewal::kNone started again after
  // all, when it has one. AppendExpireIfExpiring writes the command for a connection of one's
  // own and ExpiredIfExpiring reads its reply (nullopt when the server refused XX).
  Status ExpireIfExpiring(std::string_view keyName, std::int64_t lifetime);
  void AppendExpireIfExpiring(std::string& out, std::string_view keyName,
                              std::int64_t lifetime) const;
  std::optional<Status> ExpiredIfExpiring(const platform::redis::Reply& reply);
  // PERSIST: the key's lifetime taken away (a key read with Renewal::kAlways that turned out
  // to be one without). AppendPersist writes the command for a connection of one's own and
  // PersistedFrom reads its reply.
  Status Persist(std::string_view keyName);
  void AppendPersist(std::string& out, std::string_view keyName) const;
  static Status PersistedFrom(const platform::redis::Reply& reply);
  // Settings for such a connection of one's own: only for a single node over plain TCP (none
  // for sentinel, cluster or TLS settings). They hold until the next Connect, which changes
  // `Generation`.
  std::optional<platform::redis::ConnectParams> PipelinedParams() const;
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  // GET, parsed as a base-10 signed 64-bit integer.
  Result<std::int64_t> GetKeyInt(std::string_view keyName);
  // TTL in whole seconds: -1 for a key without expiry, -2 for a missing key.
  Result<std::int64_t> GetKeyTTL(std::string_view keyName);
  Status Lpush(std::string_view keyName, std::string_view value);
  Result<std::int64_t> Llen(std::string_view keyName);
  // LREM: removes `count` occurrences (0: all); returns how many went.
  Result<std::int64_t> Lrem(std::string_view keyName, std::string_view value, std::int64_t count);
  // LRANGE; values come back as stored.
  Result<std::vector<std::string>> Lrange(std::string_view keyName, std::int64_t start,
                                          std::int64_t stop);
  // KEYS with the prefixed pattern, on every master of a cluster; names without the prefix.
  // A blocking walk of the whole key space: for tooling and small databases only.
  KeyListing Keys(std::string_view pattern);
  // SCAN (MATCH, COUNT 10) on every master; the pattern is prefixed only with `usePrefix`, the
  // prefix is removed from the front of every name either way.
  KeyListing Scan(std::string_view pattern, bool usePrefix);
  // FLUSHDB: empties the whole selected database (every master of a cluster), not only the
  // keys of this prefix.
  Status Flush();
  Status DeleteKey(std::string_view keyName);
  // SET, with EX `lifetime` in the same command when it is above 0 (no expiry otherwise).
  Status SetKey(std::string_view keyName, std::string_view value, std::int64_t lifetime);
  Status Expire(std::string_view keyName, std::int64_t lifetime);
  // SET NX with EX `lifetime` (above 0): true when this call stored the value, false when the
  // key already existed.
  Result<bool> SetKeyIfAbsent(std::string_view keyName, std::string_view value,
                              std::int64_t lifetime);
  // Deletes the key only while it still holds `value` (one atomic step on the server, the
  // values compared in constant time there): true when it was deleted. A one-time token is
  // checked and spent with it.
  Result<bool> DeleteKeyIfValue(std::string_view keyName, std::string_view value);
  // What ReplaceKeyIfValue did, and the values read along with it.
  struct Replaced {
    bool replaced = false;
    // One GET per key asked for, in order; a missing key is an error of kind kNotFound.
    std::vector<Result<std::string>> read;
  };
  // Stores `replacement` under the key only while it still holds `value` (one atomic step on
  // the server, the values compared in constant time there). A one-time token is checked and
  // its successor stored with it. The keys `readAlong` (whole names: FullKeyName of this or
  // another connection, all being built from the same settings) are read in the same round
  // trip, after the step.
  Result<Replaced> ReplaceKeyIfValue(std::string_view keyName, std::string_view value,
                                     std::string_view replacement,
                                     std::span<const std::string> readAlong = {});
  // The key's name as Redis knows it: the prefix and the name.
  std::string FullKeyName(std::string_view keyName) const { return Prefixed(keyName); }
  // INCR, and when `lifetime` is above 0 EXPIRE in the same transaction: the counter's
  // lifetime starts again with every increment. Returns the new value.
  Result<std::int64_t> IncrementKey(std::string_view keyName, std::int64_t lifetime);
  // PUBLISH on the channel as named.
  Status Publish(std::string_view channel, std::string_view message);
  // Subscribes to the channel and hands each message to `callback` on this thread, one at a
  // time in arrival order, until the subscription fails; returns that failure. It neither
  // reconnects nor resubscribes: callers that want a lasting subscription call Connect and
  // this again. A stop request ends it with an error of kind ErrorKind::kClosed.
  Status StartPubSubHandler(std::string_view channel,
                            const std::function<void(const RedisMessage&)>& callback,
                            std::stop_token stop = {});

  // Sorted sets, for the node-ID pool. Scores are whole numbers (Unix seconds).
  // ZADD of every (score, member) pair in one command.
  Status AddScoredMembers(std::string_view keyName,
                          const std::vector<std::pair<std::int64_t, std::string>>& members);
  // ZRANGEBYSCORE from `min` to "+inf", both inclusive, in ascending score order.
  Result<std::vector<std::string>> MembersScoredFrom(std::string_view keyName, std::int64_t min);
  // ZRANGEBYSCORE and ZREMRANGEBYSCORE from "-inf" to `max` in one transaction: the members
  // read are the members removed, and no other caller can take them too.
  Result<std::vector<std::string>> TakeMembersScoredUpTo(std::string_view keyName,
                                                         std::int64_t max);
  // ZADD of each of `ids` as a bare member scored `score`, unless the set holds that id already,
  // bare or with a host ("id|host", read as SplitNodeData reads it): one step on the server, so
  // that no id is added beside a lease taken meanwhile. Returns how many were added.
  Result<std::int64_t> AddNodeIDsNotHeld(std::string_view keyName,
                                         const std::vector<std::string>& ids, std::int64_t score);

  // The client of this moment itself, which puts no prefix in front of key names: for a
  // component that keeps its own key names on the server's connection (the identity broker's
  // cache). Null until the first Connect.
  std::shared_ptr<platform::redis::Client> UnprefixedClient() const { return GetDB(); }

 private:
  std::shared_ptr<platform::redis::Client> NewPool() const;
  std::shared_ptr<platform::redis::Client> GetDB() const;
  std::shared_ptr<platform::redis::Client> EnsureConnection();
  std::string Prefixed(std::string_view keyName) const;
  std::string WithoutPrefix(std::string name) const;
  // Hands `write` the arguments of the read's commands (GETEX; or GET, then EXPIRE ... XX
  // unless Renewal::kNone), seen where they lie until it returns (the key as its prefix and
  // name); returns how many.
  template <class Write>
  std::size_t RenewArguments(std::string_view keyName, std::int64_t lifetime, Renewal renewal,
                             const Write& write) const;
  template <class Write>
  void ExpireIfExpiringArguments(std::string_view keyName, std::int64_t lifetime,
                                 const Write& write) const;
  Result<std::string> GetKeyAndRenewByScript(platform::redis::Client& client,
                                             const std::string& key, std::int64_t lifetime);
  // Runs `list` (which appends to its vector) on every master; see Keys and Scan.
  KeyListing ListOnMasters(
      const std::function<Status(platform::redis::Client&, std::vector<std::string>&)>& list);

  mutable std::shared_mutex dbMu;
  std::shared_ptr<platform::redis::Client> db;
  // The server's first refusal of EXPIRE ... XX or GETEX: renewals go by script from then on.
  void ForgetRenewCommands();

  // Cleared once the server refuses EXPIRE with XX or GETEX.
  std::atomic<bool> renew_commands_known_{true};
  std::optional<platform::redis::ConnectParams> pipelined_;  // under dbMu
  std::atomic<std::uint64_t> generation_{0};
};

// A stored value read as GetKeyInt reads it: base-10 signed 64-bit, an optional sign in front,
// nothing else.
Result<std::int64_t> ParseKeyInt(std::string_view text);

// A node-ID pool member "id|hostname": (id, hostname); without exactly one "|", (text, "").
std::pair<std::string, std::string> SplitNodeData(std::string_view data);

// The four process-wide connections, one per key family.
inline constexpr std::string_view kRedisConnPrefix = "orv-admin-api-";
inline constexpr std::string_view kNonceConnPrefix = "orv-nonce-prefix";
inline constexpr std::string_view kNodeNonceConnPrefix = "orv-node-prefix";
inline constexpr std::string_view kNodeIDConnPrefix = "orv-nodeid-prefix";

// Dashboard sessions, session lists and failed sign-in counters, password-reset tokens,
// cluster notifications and the identity broker's store.
extern RedisConnection RedisConn;
// Single-sign-on nonce sessions.
extern RedisConnection NonceConn;
// Per-node nonces handed to gateway nodes.
extern RedisConnection NodeNonceConn;
// The node-ID pool of gateway nodes.
extern RedisConnection NodeIDConn;

// Start-up step after the MongoDB connection: connects RedisConn, then NonceConn.
void ConnectSessionRedis();
// Start-up step after the Sentry hook: connects NodeNonceConn, then NodeIDConn.
void ConnectNodeRedis();

}  // namespace orv::dashboard::services
