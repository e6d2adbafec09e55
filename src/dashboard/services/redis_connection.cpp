/*
 * Sends Redis commands through a client built from the global configuration and turns each reply
 * into a typed result or an error. A typical call prefixes its key, takes the client from
 * EnsureConnection, sends, and passes the reply to a checker such as IntegerOf, OkOf, ValueOf or
 * StringsOf. The client is swapped under dbMu while callers work on their own shared_ptr, so
 * Connect may run beside commands. Renewing reads also depend on renew_commands_known_: once the
 * server refuses GETEX or EXPIRE with XX, they go by a Lua script until the next Connect.
 */
#include "dashboard/services/redis_connection.hpp"

#include <array>
#include <charconv>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "config/global.hpp"
#include "lib/log/logger.hpp"
#include "platform/redis/node_client.hpp"
#include "platform/redis/resp.hpp"

namespace orv::dashboard::services {

namespace redis = platform::redis;

// All four reach the server the configuration names and differ only in the key prefix they are
// built with. Connect gives each a client of its own.
RedisConnection RedisConn{std::string(kRedisConnPrefix)};
RedisConnection NonceConn{std::string(kNonceConnPrefix)};
RedisConnection NodeNonceConn{std::string(kNodeNonceConnPrefix)};
RedisConnection NodeIDConn{std::string(kNodeIDConnPrefix)};

void ConnectSessionRedis() {
  RedisConn.Connect();
  NonceConn.Connect();
}

void ConnectNodeRedis() {
  NodeNonceConn.Connect();
  NodeIDConn.Connect();
}

namespace {

orv::log::Logger& RedisConnectionLog() { return orv::log::Shared(); }

constexpr std::chrono::seconds kIdleTimeout{240};

std::string Decimal(std::int64_t value) { return std::to_string(value); }

Error ParseError() {
  return Error("redis: value is not a base-10 64-bit integer", ErrorKind::kInvalidArgument);
}

}  // namespace

// from_chars takes a minus sign but no plus, so one leading plus is dropped by hand: "+12" gives
// 12 and "-12" gives -12. Empty text, "++1" and " 12" are refused, and so is 9223372036854775808,
// one above the largest 64-bit value, instead of wrapping.
Result<std::int64_t> ParseKeyInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::unexpected(ParseError());
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The parse must reach the last character, or "12a" would pass as 12.
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::unexpected(ParseError());
  return value;
}

namespace {

// Every command's reply is checked for the type that command answers: anything else (a peer
// that is no Redis server, a socket connected to itself that echoes the command) is an error,
// never a success.
std::unexpected<Error> Unexpected(const redis::Reply& reply) {
  // An error the server reported keeps its own text and is kRemote; a reply of the wrong type is
  // kProtocol, so callers can tell the two apart.
  if (reply.IsError()) return Fail(reply.str, ErrorKind::kRemote);
  return Fail("redis: unexpected reply " + reply.Describe(), ErrorKind::kProtocol);
}

Result<std::int64_t> IntegerOf(const redis::Reply& reply) {
  if (!reply.IsInteger()) return Unexpected(reply);
  return reply.integer;
}

Result<std::int64_t> IntegerOf(const Result<redis::Reply>& reply) {
  // A failed send is passed on unchanged, so its kind, such as a lost connection, still reaches
  // the caller.
  if (!reply) return std::unexpected(reply.error());
  return IntegerOf(*reply);
}

// For commands answering an integer that nobody needs (DEL, LPUSH, PUBLISH, ZADD...).
Status CountedOf(const Result<redis::Reply>& reply) {
  auto count = IntegerOf(reply);
  if (!count) return std::unexpected(count.error());
  return Ok();
}

bool IsOk(const redis::Reply& reply) {
  return reply.type == redis::Reply::Type::Status && reply.str == "OK";
}

// For commands answering "+OK" (SET, FLUSHDB).
Status OkOf(const Result<redis::Reply>& reply) {
  if (!reply) return std::unexpected(reply.error());
  if (!IsOk(*reply)) return Unexpected(*reply);
  return Ok();
}

// Servers before 7.0 know no options on EXPIRE and refuse the extra argument.
bool IsUnknownExpireOption(const redis::Reply& reply) {
  // The text is all there is to go by, as the reply carries no finer code for either case.
  return reply.IsError() && (reply.str.find("wrong number of arguments") != std::string::npos ||
                             reply.str.find("syntax error") != std::string::npos);
}

// Servers before 6.2 know no GETEX.
bool IsUnknownCommand(const redis::Reply& reply) {
  return reply.IsError() && reply.str.starts_with("ERR unknown command");
}

// A count in decimal, held where it is written (no allocation).
class DecimalText {
 public:
  // The longest value, -9223372036854775808, has 20 characters, so 24 are enough and to_chars
  // can't fail. end_ points into this very object, so use it in place and don't copy it: a copy
  // would view the first one's digits.
  explicit DecimalText(std::int64_t value)
      : end_(std::to_chars(std::begin(digits_), std::end(digits_), value).ptr) {}
  std::string_view view() const {
    return std::string_view(digits_, static_cast<std::size_t>(end_ - digits_));
  }

 private:
  char digits_[24];
  const char* end_;
};

// The text of a string reply, seen where it lies; nil is "not found".
Result<std::string_view> ValueIn(const redis::Reply& reply) {
  if (reply.IsNil()) return Fail(std::string(redis::kNilMessage), ErrorKind::kNotFound);
  if (reply.type != redis::Reply::Type::String) return Unexpected(reply);
  return std::string_view(reply.str);
}

// A stored value: a bulk string, or nil for a missing key (kNotFound).
Result<std::string> ValueOf(Result<redis::Reply> reply) {
  if (!reply) return std::unexpected(reply.error());
  // ValueIn only checks here; the string is then moved out of the reply, which spares a copy of a
  // large value.
  if (auto value = ValueIn(*reply); !value) return std::unexpected(value.error());
  return std::move(reply->str);
}

Result<std::vector<std::string>> StringsOf(Result<redis::Reply> reply) {
  if (!reply) return std::unexpected(reply.error());
  if (!reply->IsArray()) return Unexpected(*reply);
  std::vector<std::string> values;
  values.reserve(reply->elements.size());
  for (auto& item : reply->elements) {
    // One element that is no string, nil included, fails the whole list, so a caller gets no list
    // with gaps.
    if (item.type != redis::Reply::Type::String) return Unexpected(item);
    values.push_back(std::move(item.str));
  }
  return values;
}

}  // namespace

// RedisAddrs wins over Hosts, and Hosts over the single host and port: with both lists empty, host
// "db1" and port 6380 give "db1:6380". Port 0 counts as not set. The result may be empty;
// RedisOptsFromConfig then puts in a default for its mode.
std::vector<std::string> GetRedisAddrs(const config::Config& config) {
  if (!config.RedisAddrs.empty()) return config.RedisAddrs;
  std::vector<std::string> addrs;
  for (const auto& [host, port] : config.Hosts) addrs.push_back(host + ":" + port);
  if (addrs.empty() && config.RedisPort != 0) {
    addrs.push_back(config.RedisHost + ":" + std::to_string(config.RedisPort));
  }
  return addrs;
}

RedisOpts RedisOptsFromConfig(const config::Config& config) {
  RedisOpts opts;
  auto& o = opts.options;
  // Zero or a negative setting gives 5 seconds, and the one value serves for dialling, reading and
  // writing.
  const auto timeout = std::chrono::seconds(config.RedisTimeout > 0 ? config.RedisTimeout : 5);
  o.dial_timeout = o.read_timeout = o.write_timeout = timeout;
  o.tls.enabled = config.RedisUseSSL;
  o.tls.insecure_skip_verify = config.RedisUseSSL && config.RedisSSLInsecureSkipVerify;
  o.master_name = config.RedisMasterName;
  o.addrs = GetRedisAddrs(config);
  o.db = config.RedisDatabase;
  o.password = config.RedisPassword;
  o.idle_timeout = kIdleTimeout;
  // A master name decides for Sentinel even when EnableCluster is set too. The addresses are then
  // those of the sentinels, hence the other default port.
  if (!o.master_name.empty()) {
    opts.mode = RedisMode::Sentinel;
    if (o.addrs.empty()) o.addrs = {"127.0.0.1:26379"};
  } else if (config.EnableCluster) {
    opts.mode = RedisMode::Cluster;
    if (o.addrs.empty()) o.addrs = {"127.0.0.1:6379"};
    o.db = 0;  // a cluster has only database 0
  } else {
    opts.mode = RedisMode::Single;
    // A single node takes the first address and drops the rest; the other two modes keep the whole
    // list.
    o.addrs = {o.addrs.empty() ? std::string("127.0.0.1:6379") : o.addrs.front()};
  }
  return opts;
}

std::shared_ptr<redis::Client> RedisConnection::NewPool() const {
  RedisConnectionLog().Info("Creating new Redis connection pool");
  // Read afresh on each call, so a changed configuration takes effect with the next Connect.
  const RedisOpts opts = RedisOptsFromConfig(*config::Global());
  switch (opts.mode) {
    case RedisMode::Sentinel:
      RedisConnectionLog().Info("--> [REDIS] Creating sentinel-backed failover client");
      return redis::NewFailoverClient(opts.options);
    case RedisMode::Cluster:
      RedisConnectionLog().Info("--> [REDIS] Creating cluster client");
      return redis::NewClusterClient(opts.options);
    case RedisMode::Single:
      break;
  }
  RedisConnectionLog().Info("--> [REDIS] Creating single-node client");
  return redis::NewClient(opts.options);
}

// Builds the new client and parameters before taking dbMu, so that other threads wait only for the
// swap itself.
bool RedisConnection::Connect() {
  auto client = NewPool();
  const RedisOpts opts = RedisOptsFromConfig(*config::Global());
  std::optional<redis::ConnectParams> pipelined;
  // Only a single node without TLS gets pipelined parameters; in the other cases PipelinedParams
  // answers empty. RedisOptsFromConfig leaves exactly one address in single mode, which front()
  // relies on.
  if (opts.mode == RedisMode::Single && !opts.options.tls.enabled) {
    const redis::Options options = redis::WithDefaults(opts.options);
    pipelined = redis::ParamsFor(options, options.addrs.front(), nullptr, true);
  }
  std::unique_lock lock(dbMu);
  // Commands under way hold the old client through their own shared_ptr; it goes when the last of
  // them is done.
  db = std::move(client);
  pipelined_ = std::move(pipelined);
  renew_commands_known_.store(true, std::memory_order_relaxed);  // the server may be another one
  // Raised last and with release order, so a thread that reads the new number with acquire order
  // also sees the renewal flag set above.
  generation_.fetch_add(1, std::memory_order_release);
  return true;
}

std::optional<redis::ConnectParams> RedisConnection::PipelinedParams() const {
  std::shared_lock lock(dbMu);
  return pipelined_;
}

std::shared_ptr<redis::Client> RedisConnection::GetDB() const {
  std::shared_lock lock(dbMu);
  return db;
}

// Returns only once there is a client, so callers dereference the result unchecked. It asks
// whether a client exists, not whether the server answers: network failures show up in the result
// of the command.
std::shared_ptr<redis::Client> RedisConnection::EnsureConnection() {
  if (auto client = GetDB()) return client;
  RedisConnectionLog().Info("Connection dropped, reconnecting...");
  for (;;) {
    Connect();
    if (auto client = GetDB()) return client;
    RedisConnectionLog().Info("Reconnecting again...");
  }
}

std::string RedisConnection::Prefixed(std::string_view keyName) const {
  std::string key;
  key.reserve(KeyPrefix.size() + keyName.size());
  key.append(KeyPrefix).append(keyName);
  return key;
}

std::string RedisConnection::WithoutPrefix(std::string name) const {
  // With the prefix "p-", "p-abc" becomes "abc" and "abc" stays as it is. The prefix comes off
  // once, so "p-p-abc" gives "p-abc".
  if (!KeyPrefix.empty() && name.starts_with(KeyPrefix)) name.erase(0, KeyPrefix.size());
  return name;
}

Result<std::string> RedisConnection::GetKey(std::string_view keyName) {
  // The pointer from EnsureConnection lives to the end of the full expression, so the client can't
  // go away in mid-command when another thread connects anew.
  return ValueOf(EnsureConnection()->Do({"GET", Prefixed(keyName)}));
}

namespace {

// Appends each command it is handed to `out` in RESP form.
auto AppendingTo(std::string& out) {
  // Holds the string by reference, so the returned function must not outlive it.
  return [&out](std::initializer_list<redis::SplitArgument> args) {
    redis::AppendSplitCommand(out, args);
  };
}

// Starts the lifetime of KEYS[1] again at ARGV[1] seconds when it has one; a key without
// expiry keeps none and a missing key stays missing (PTTL is negative for both).
constexpr std::string_view kRenewIfExpiringScript =
    "if redis.call('PTTL', KEYS[1]) > 0 then redis.call('EXPIRE', KEYS[1], ARGV[1]) end ";

// Writes the arguments over `command`, keeping its strings' storage.
void AssignArguments(redis::Command& command, std::initializer_list<redis::SplitArgument> args) {
  command.resize(args.size());
  std::size_t at = 0;
  // Head and tail are joined in the target string: {"p-", "abc"} arrives as "p-abc" with no
  // temporary in between.
  for (const redis::SplitArgument& arg : args) command[at++].assign(arg.head).append(arg.tail);
}

}  // namespace

// Hands `write` the commands that read a key and renew it, and returns their number. With lifetime
// 60, kAlways gives "GETEX key EX 60" and 1, kNone a bare GET and 1, and the conditional renewal
// "GET key", "EXPIRE key 60 XX" and 2. The value is thus in the first reply whichever way is
// taken. GETEX is used only for a positive lifetime, as Redis refuses an EX of zero or less.
template <class Write>
std::size_t RedisConnection::RenewArguments(std::string_view keyName, std::int64_t lifetime,
                                            Renewal renewal, const Write& write) const {
  if (renewal == Renewal::kAlways && lifetime > 0) {
    // The DecimalText is a temporary that ends with this statement, so `write` must copy the text
    // during the call and keep no view of it.
    write({"GETEX", {KeyPrefix, keyName}, "EX", DecimalText(lifetime).view()});
    return 1;
  }
  write({"GET", {KeyPrefix, keyName}});
  if (renewal == Renewal::kNone) return 1;
  ExpireIfExpiringArguments(keyName, lifetime, write);
  return 2;
}

template <class Write>
void RedisConnection::ExpireIfExpiringArguments(std::string_view keyName, std::int64_t lifetime,
                                                const Write& write) const {
  // EXPIRE with XX sets a lifetime only where there is one already: a key without expiry
  // (a session under an access key) keeps none, and a missing key stays missing.
  write({"EXPIRE", {KeyPrefix, keyName}, DecimalText(lifetime).view(), "XX"});
}

// The number returned tells the caller how many replies to hand to RenewedValue. 0 means that
// nothing was appended and the read has to go another way, such as GetKeyAndRenew.
std::size_t RedisConnection::AppendRenewCommands(std::string& out, std::string_view keyName,
                                                 std::int64_t lifetime, Renewal renewal) const {
  // Relaxed order is enough: the flag guards no other data, and a stale true costs no more than
  // one refused attempt.
  if (!renew_commands_known_.load(std::memory_order_relaxed)) return 0;
  return RenewArguments(keyName, lifetime, renewal, AppendingTo(out));
}

void RedisConnection::AppendExpireIfExpiring(std::string& out, std::string_view keyName,
                                             std::int64_t lifetime) const {
  ExpireIfExpiringArguments(keyName, lifetime, AppendingTo(out));
}

void RedisConnection::ForgetRenewCommands() {
  // exchange gives back the former value, so of several threads refused at once only one writes
  // the log line.
  if (renew_commands_known_.exchange(false, std::memory_order_relaxed)) {
    RedisConnectionLog().Info(
        "Redis knows no EXPIRE ... XX or GETEX (a server before 7.0): sessions are renewed by a "
        "server-side script");
  }
}

// An empty result means that the server doesn't know the option and the caller must renew another
// way. Otherwise 1 and 0 are both success: 0 says that the key has no lifetime or is missing, and
// both are to stay so.
std::optional<Status> RedisConnection::ExpiredIfExpiring(const redis::Reply& reply) {
  if (IsUnknownExpireOption(reply)) {
    ForgetRenewCommands();
    return std::nullopt;
  }
  if (auto set = IntegerOf(reply); !set) return std::unexpected(set.error());
  return Ok();
}

void RedisConnection::AppendPersist(std::string& out, std::string_view keyName) const {
  redis::AppendSplitCommand(out, {"PERSIST", {KeyPrefix, keyName}});
}

Status RedisConnection::PersistedFrom(const redis::Reply& reply) {
  // 0 for a key that has no lifetime (left so meanwhile) or is gone: nothing left to do.
  if (auto done = IntegerOf(reply); !done) return std::unexpected(done.error());
  return Ok();
}

Status RedisConnection::Persist(std::string_view keyName) {
  auto reply = EnsureConnection()->Do({"PERSIST", Prefixed(keyName)});
  if (!reply) return std::unexpected(reply.error());
  return PersistedFrom(*reply);
}

// Takes the replies to the commands of RenewArguments, in their order and at least one. An empty
// result asks the caller to go by script; otherwise it is the value or an error. The view points
// into replies[0] and lasts no longer than that reply.
std::optional<Result<std::string_view>> RedisConnection::RenewedValue(
    std::span<const redis::Reply> replies) {
  // GET is known to every server: only GETEX is refused as unknown.
  if (IsUnknownCommand(replies[0])) {
    ForgetRenewCommands();
    return std::nullopt;
  }
  // The renewal is judged before the value, so a value that was read but could not be renewed
  // comes back as an error.
  if (replies.size() > 1) {
    auto renewed = ExpiredIfExpiring(replies[1]);
    if (!renewed) return std::nullopt;
    if (!*renewed) return std::unexpected(renewed->error());
  }
  return ValueIn(replies[0]);
}

Result<std::string_view> RedisConnection::GetKeyAndRenew(std::string_view keyName,
                                                         std::int64_t lifetime, Renewal renewal) {
  // Every authenticated request may come here: the commands and their replies are this
  // thread's own, overwritten in place, so that a steady run of requests allocates none.
  thread_local std::array<redis::Command, 2> commands;
  // The returned view points into replies[0], so it lasts only until this thread's next call of
  // this method; whoever keeps the value must copy it.
  thread_local std::array<redis::Reply, 2> replies;
  auto client = EnsureConnection();
  auto by_script = [&]() -> Result<std::string_view> {
    auto value = GetKeyAndRenewByScript(*client, KeyPrefix + std::string(keyName), lifetime);
    if (!value) return std::unexpected(value.error());
    // Moved into the thread's own reply, because the view returned would otherwise point into the
    // local `value`.
    replies[0].str = std::move(*value);
    return replies[0].str;
  };
  if (!renew_commands_known_.load(std::memory_order_relaxed)) return by_script();
  std::size_t count = 0;
  RenewArguments(keyName, lifetime, renewal,
                 [&](std::initializer_list<redis::SplitArgument> args) {
                   AssignArguments(commands[count++], args);
                 });
  // Only the slots filled just now are sent; with count 1 the second may still hold the command of
  // an earlier call.
  const std::span<const redis::Command> sent(commands.data(), count);
  const std::span<redis::Reply> got(replies.data(), count);
  if (auto done = client->PipelineInto(sent, got); !done) {
    return std::unexpected(done.error());
  }
  if (auto value = RenewedValue(got)) return *value;
  return by_script();
}

Result<std::string_view> RedisConnection::GetKeyAndRenewReadingAlong(
    std::string_view keyName, std::int64_t lifetime, Renewal renewal, std::string_view alongName,
    Result<std::string>& along) {
  return GetKeyAndRenewReadingAlong(keyName, lifetime, renewal,
                                    std::span<const std::string_view>(&alongName, 1),
                                    std::span<Result<std::string>>(&along, 1));
}

// Sends the renewing read and one GET per extra name in a single pipeline, so the extra keys cost
// no round trip of their own. `along` is filled by index and needs a place for each name. Each
// place carries its own error, so a missing extra key doesn't fail the main read.
Result<std::string_view> RedisConnection::GetKeyAndRenewReadingAlong(
    std::string_view keyName, std::int64_t lifetime, Renewal renewal,
    std::span<const std::string_view> alongNames, std::span<Result<std::string>> along) {
  if (!renew_commands_known_.load(std::memory_order_relaxed)) {
    for (std::size_t i = 0; i < alongNames.size(); ++i) along[i] = GetKey(alongNames[i]);
    return GetKeyAndRenew(keyName, lifetime, renewal);
  }
  // The thread's own, grown to the longest read and overwritten in place from then on.
  thread_local std::vector<redis::Command> commands;
  thread_local std::vector<redis::Reply> replies;
  // 2 is the most that RenewArguments writes. Three names make five slots, and a later call with
  // one name uses at most the first three.
  if (commands.size() < 2 + alongNames.size()) {
    commands.resize(2 + alongNames.size());
    replies.resize(2 + alongNames.size());
  }
  std::size_t count = 0;
  RenewArguments(keyName, lifetime, renewal,
                 [&](std::initializer_list<redis::SplitArgument> args) {
                   AssignArguments(commands[count++], args);
                 });
  for (std::size_t i = 0; i < alongNames.size(); ++i) {
    // The extra reads follow directly after the renewing ones, so their replies start at got[1]
    // after a GETEX or bare GET and at got[2] after GET with EXPIRE.
    AssignArguments(commands[count + i], {"GET", {KeyPrefix, alongNames[i]}});
  }
  const std::span<const redis::Command> sent(commands.data(), count + alongNames.size());
  const std::span<redis::Reply> got(replies.data(), count + alongNames.size());
  if (auto done = EnsureConnection()->PipelineInto(sent, got); !done) {
    // Each place gets the error too, so none keeps what an earlier read left there.
    for (auto& value : along) value = std::unexpected(done.error());
    return std::unexpected(done.error());
  }
  // Taken before the renewal is judged: if that is refused, these values stand and only the main
  // read is made again.
  for (std::size_t i = 0; i < alongNames.size(); ++i) {
    auto along_value = ValueIn(got[count + i]);
    along[i] = along_value ? Result<std::string>(std::string(*along_value))
                           : Result<std::string>(std::unexpected(along_value.error()));
  }
  // This view points into this method's own thread-local replies and lasts until the thread's next
  // pipelined call here.
  if (auto value = RenewedValue(got.first(count))) return *value;
  // Refused: the renewal commands are forgotten now, and the read goes by script.
  return GetKeyAndRenew(keyName, lifetime, renewal);
}

Status RedisConnection::ExpireIfExpiring(std::string_view keyName, std::int64_t lifetime) {
  auto client = EnsureConnection();
  if (renew_commands_known_.load(std::memory_order_relaxed)) {
    // As a pipeline of one, so that a refusal comes back as the reply it is.
    std::array<redis::Command, 1> command;
    std::array<redis::Reply, 1> reply;
    ExpireIfExpiringArguments(keyName, lifetime,
                              [&](std::initializer_list<redis::SplitArgument> args) {
                                AssignArguments(command[0], args);
                              });
    if (auto done = client->PipelineInto(command, reply); !done) return done;
    // An empty result means the option was refused. The flag is cleared by then, so this call goes
    // on to the script and later ones start there.
    if (auto renewed = ExpiredIfExpiring(reply[0])) return *renewed;
  }
  // The shared fragment returns nothing, which would arrive as nil; the added return gives
  // CountedOf the integer it asks for.
  const std::string script = std::string(kRenewIfExpiringScript) + "return 1";
  return CountedOf(client->Do({"EVAL", script, "1", Prefixed(keyName), Decimal(lifetime)}));
}

// Redis runs a script without letting other commands in between, so the key can't expire between
// the read and the renewal. `key` arrives with its prefix already on.
Result<std::string> RedisConnection::GetKeyAndRenewByScript(redis::Client& client,
                                                            const std::string& key,
                                                            std::int64_t lifetime) {
  // Returns false (nil) for a missing key, which GET's callers know as "not found".
  const std::string script = "local v = redis.call('GET', KEYS[1]) " +
                             std::string(kRenewIfExpiringScript) + "return v";
  return ValueOf(client.Do({"EVAL", script, "1", key, Decimal(lifetime)}));
}

// A missing counter is kNotFound and not 0, and text that is no integer is kInvalidArgument, so
// the caller decides what either stands for.
Result<std::int64_t> RedisConnection::GetKeyInt(std::string_view keyName) {
  // Generation counters are read for every request that shows something kept (portal pages):
  // the command and its reply are this thread's own, overwritten in place, so that a steady
  // run of reads allocates none.
  thread_local std::array<redis::Command, 1> command;
  thread_local std::array<redis::Reply, 1> reply;
  AssignArguments(command[0], {"GET", {KeyPrefix, keyName}});
  if (auto done = EnsureConnection()->PipelineInto(command, reply); !done) {
    return std::unexpected(done.error());
  }
  auto value = ValueIn(reply[0]);
  if (!value) return std::unexpected(value.error());
  return ParseKeyInt(*value);
}

// Redis answers -1 for a key without expiry and -2 for a missing one; both reach the caller as
// values and not as errors.
Result<std::int64_t> RedisConnection::GetKeyTTL(std::string_view keyName) {
  return IntegerOf(EnsureConnection()->Do({"TTL", Prefixed(keyName)}));
}

Status RedisConnection::Lpush(std::string_view keyName, std::string_view value) {
  return CountedOf(EnsureConnection()->Do({"LPUSH", Prefixed(keyName), std::string(value)}));
}

Result<std::int64_t> RedisConnection::Llen(std::string_view keyName) {
  return IntegerOf(EnsureConnection()->Do({"LLEN", Prefixed(keyName)}));
}

// Redis wants the count ahead of the value, the other way round from the parameters here.
Result<std::int64_t> RedisConnection::Lrem(std::string_view keyName, std::string_view value,
                                           std::int64_t count) {
  return IntegerOf(
      EnsureConnection()->Do({"LREM", Prefixed(keyName), Decimal(count), std::string(value)}));
}

Result<std::vector<std::string>> RedisConnection::Lrange(std::string_view keyName,
                                                         std::int64_t start, std::int64_t stop) {
  return StringsOf(
      EnsureConnection()->Do({"LRANGE", Prefixed(keyName), Decimal(start), Decimal(stop)}));
}

// Runs `list` on each master, because in a cluster a node lists only the keys it holds itself.
// With several masters the calls run at the same time, so `list` must not change anything shared
// without a lock; Keys and Scan only read their pattern.
KeyListing RedisConnection::ListOnMasters(
    const std::function<Status(redis::Client&, std::vector<std::string>&)>& list) {
  KeyListing result;
  auto client = EnsureConnection();
  auto masters = client->Masters();
  if (!masters) {
    result.status = std::unexpected(masters.error());
    return result;
  }
  // One task per master; each hands over its whole batch when done, in completion order. A
  // master that fails contributes its error instead of names; the first error is reported.
  std::mutex mu;
  std::optional<Error> first_error;
  auto run = [&](redis::Client& master) {
    std::vector<std::string> batch;
    auto done = list(master, batch);
    // Taken only after the listing is done, so the masters work side by side and wait only for the
    // hand-over.
    std::lock_guard lock(mu);
    if (!done) {
      if (!first_error) first_error = done.error();
      return;
    }
    for (auto& name : batch) result.names.push_back(std::move(name));
  };
  if (masters->size() == 1) {
    run(*masters->front());
  } else {
    // Leaving this block joins the threads, so the result and first_error can be read below
    // without the lock and `run` outlives its users. Each task holds its master by its own
    // pointer.
    std::vector<std::jthread> tasks;
    for (const auto& master : *masters) tasks.emplace_back([&run, master] { run(*master); });
  }
  // On failure the names other masters delivered stay in the result with their prefix on, so look
  // at status before names.
  if (first_error) {
    result.status = std::unexpected(*first_error);
    return result;
  }
  // A Scan without prefix can find names that don't start with it; those pass unchanged.
  for (auto& name : result.names) name = WithoutPrefix(std::move(name));
  return result;
}

// KEYS answers in one go and holds the server up meanwhile, so on a large database Scan is the
// gentler way.
KeyListing RedisConnection::Keys(std::string_view pattern) {
  const std::string match = Prefixed(pattern);
  return ListOnMasters([&](redis::Client& master, std::vector<std::string>& names) -> Status {
    auto found = StringsOf(master.Do({"KEYS", match}));
    if (!found) return std::unexpected(found.error());
    for (auto& name : *found) names.push_back(std::move(name));
    return Ok();
  });
}

// Walks the keys in small steps, so other commands get their turn in between. Redis may report a
// key more than once during a walk, and duplicates are not taken out here.
KeyListing RedisConnection::Scan(std::string_view pattern, bool usePrefix) {
  const std::string match = usePrefix ? Prefixed(pattern) : std::string(pattern);
  return ListOnMasters([&](redis::Client& master, std::vector<std::string>& names) -> Status {
    // "0" both starts and ends a walk, hence the check at the bottom: cursors "0", "17", "0" make
    // two rounds. An empty batch doesn't end it, only the cursor does.
    std::string cursor = "0";
    do {
      auto reply = master.Do({"SCAN", cursor, "MATCH", match, "COUNT", "10"});
      if (!reply) return std::unexpected(reply.error());
      // The shape is checked before the two elements are used: first the next cursor, then the
      // array of names.
      if (!reply->IsArray() || reply->elements.size() != 2 ||
          reply->elements[0].type != redis::Reply::Type::String) {
        return Fail("redis: unexpected SCAN reply", ErrorKind::kProtocol);
      }
      cursor = std::move(reply->elements[0].str);
      auto found = StringsOf(std::move(reply->elements[1]));
      if (!found) return std::unexpected(found.error());
      for (auto& name : *found) names.push_back(std::move(name));
    } while (cursor != "0");
    return Ok();
  });
}

// Empties the whole selected database on each master, not only the keys under this prefix. It
// stops at the first failure, and masters done before that stay empty.
Status RedisConnection::Flush() {
  auto masters = EnsureConnection()->Masters();
  if (!masters) return std::unexpected(masters.error());
  for (const auto& master : *masters) {
    if (auto done = OkOf(master->Do({"FLUSHDB"})); !done) return done;
  }
  return Ok();
}

Status RedisConnection::DeleteKey(std::string_view keyName) {
  // Deleting a missing key answers 0, which counts as success.
  return CountedOf(EnsureConnection()->Do({"DEL", Prefixed(keyName)}));
}

Status RedisConnection::SetKey(std::string_view keyName, std::string_view value,
                               std::int64_t lifetime) {
  RedisConnectionLog().Debug("Setting key");
  redis::Command command{"SET", Prefixed(keyName), std::string(value)};
  // Zero or a negative lifetime stores the key without expiry, and as a plain SET drops an old
  // lifetime, rewriting a key this way also ends the one it had.
  if (lifetime > 0) {
    command.push_back("EX");
    command.push_back(Decimal(lifetime));
  }
  auto stored = OkOf(EnsureConnection()->Do(command));
  if (!stored)
    RedisConnectionLog().WithError(stored.error().message).Debug("Error trying to set value");
  return stored;
}

// Unlike ExpireIfExpiring, this gives a lifetime to a key that had none. A missing key answers 0
// and still counts as success.
Status RedisConnection::Expire(std::string_view keyName, std::int64_t lifetime) {
  auto set = CountedOf(EnsureConnection()->Do({"EXPIRE", Prefixed(keyName), Decimal(lifetime)}));
  if (!set) RedisConnectionLog().WithError(set.error().message).Debug("Could not EXPIRE key");
  return set;
}

// Check, write and lifetime are one command, so of two processes asking at the same time only one
// gets true. Nil means that the key was there already and is answered with false. The lifetime
// must be positive, or Redis refuses the command.
Result<bool> RedisConnection::SetKeyIfAbsent(std::string_view keyName, std::string_view value,
                                             std::int64_t lifetime) {
  auto reply = EnsureConnection()->Do(
      {"SET", Prefixed(keyName), std::string(value), "NX", "EX", Decimal(lifetime)});
  if (!reply) return std::unexpected(reply.error());
  if (reply->IsNil()) return false;
  if (!IsOk(*reply)) return Unexpected(*reply);
  return true;
}

namespace {

// A script's first lines: returns 0 unless KEYS[1] holds ARGV[1]. The values are compared byte
// by byte to the end, so the time taken tells nothing of where a wrong value differs.
constexpr std::string_view kKeyHoldsArgumentScript =
    "local held = redis.call('GET', KEYS[1]) "
    "if not held or #held ~= #ARGV[1] then return 0 end "
    "local diff = 0 "
    "for i = 1, #held do "
    "diff = bit.bor(diff, bit.bxor(string.byte(held, i), string.byte(ARGV[1], i))) "
    "end "
    "if diff ~= 0 then return 0 end ";

}  // namespace

// Comparison and removal run in one script, so the value can't change between them. False stands
// for a missing key as well as for another value.
Result<bool> RedisConnection::DeleteKeyIfValue(std::string_view keyName, std::string_view value) {
  static const std::string kScript =
      std::string(kKeyHoldsArgumentScript) + "return redis.call('DEL', KEYS[1])";
  auto deleted = IntegerOf(
      EnsureConnection()->Do({"EVAL", kScript, "1", Prefixed(keyName), std::string(value)}));
  if (!deleted) return std::unexpected(deleted.error());
  return *deleted == 1;
}

// The script's plain SET stores the replacement without a lifetime, whatever the key had before.
// The readAlong names are sent as given, without KeyPrefix, and are read after the script in the
// same pipeline, whether or not it replaced anything. Each value read has its own error, so a
// missing one doesn't undo the answer about the replacement.
Result<RedisConnection::Replaced> RedisConnection::ReplaceKeyIfValue(
    std::string_view keyName, std::string_view value, std::string_view replacement,
    std::span<const std::string> readAlong) {
  static const std::string kScript =
      std::string(kKeyHoldsArgumentScript) + "redis.call('SET', KEYS[1], ARGV[2]) return 1";
  std::vector<redis::Command> commands;
  commands.reserve(1 + readAlong.size());
  commands.push_back(
      {"EVAL", kScript, "1", Prefixed(keyName), std::string(value), std::string(replacement)});
  for (const auto& key : readAlong) commands.push_back({"GET", key});
  auto replies = EnsureConnection()->Pipeline(commands);
  if (!replies) return std::unexpected(replies.error());
  // The loop below pairs replies with names by position, so their number has to match first.
  if (replies->size() != commands.size())
    return Fail("redis: unexpected pipeline reply", ErrorKind::kProtocol);
  auto replaced = IntegerOf((*replies)[0]);
  if (!replaced) return std::unexpected(replaced.error());
  Replaced out{.replaced = *replaced == 1, .read = {}};
  out.read.reserve(readAlong.size());
  // Reply 0 is the script's, so readAlong[0] is answered by reply 1 and lands in read[0].
  for (std::size_t i = 1; i < replies->size(); ++i) {
    out.read.push_back(ValueOf(std::move((*replies)[i])));
  }
  return out;
}

// A missing key counts from 0, so the first call gives 1. With a lifetime, both commands go in one
// transaction, so no other client sees the counter raised before its expiry is set; each further
// call starts the lifetime again.
Result<std::int64_t> RedisConnection::IncrementKey(std::string_view keyName,
                                                   std::int64_t lifetime) {
  const std::string key = Prefixed(keyName);
  auto client = EnsureConnection();
  if (lifetime <= 0) return IntegerOf(client->Do({"INCR", key}));
  auto replies = client->Transaction({{"INCR", key}, {"EXPIRE", key, Decimal(lifetime)}});
  if (!replies) return std::unexpected(replies.error());
  if (replies->size() != 2)
    return Fail("redis: unexpected transaction reply", ErrorKind::kProtocol);
  if (auto expire = IntegerOf(replies->back()); !expire) return std::unexpected(expire.error());
  return IntegerOf(replies->front());
}

// The channel name goes out without KeyPrefix, as in StartPubSubHandler, so the two meet under the
// same name. The number of receivers is dropped: a message that nobody heard is still a success.
Status RedisConnection::Publish(std::string_view channel, std::string_view message) {
  auto published =
      CountedOf(EnsureConnection()->Do({"PUBLISH", std::string(channel), std::string(message)}));
  if (!published)
    RedisConnectionLog().Debug("Error trying to set value:" + published.error().message);
  return published;
}

// Blocks the calling thread until a stop is requested or the subscription fails. Each way out
// returns an error, a requested stop included, so the caller has to ask its stop token which it
// was.
Status RedisConnection::StartPubSubHandler(std::string_view channel,
                                           const std::function<void(const RedisMessage&)>& callback,
                                           std::stop_token stop) {
  auto subscribed = EnsureConnection()->Subscribe({std::string(channel)});
  if (!subscribed) {
    RedisConnectionLog().Error("Error while receiving pubsub message:" +
                               subscribed.error().message);
    return std::unexpected(subscribed.error());
  }
  auto& subscription = **subscribed;
  // Receive blocks, so the thread that requests the stop closes the subscription to wake it. If
  // the stop was requested earlier, the close happens right here. The callback object is destroyed
  // before the subscription and waits for a close still running, so its reference stays valid.
  std::stop_callback on_stop(stop, [&subscription] { subscription.Close(); });
  for (;;) {
    auto item = subscription.Receive();
    if (!item && stop.stop_requested()) return std::unexpected(item.error());  // asked to end
    if (!item) {
      RedisConnectionLog().Error("Error while receiving pubsub message:" + item.error().message);
      return std::unexpected(item.error());
    }
    switch (item->kind) {
      case redis::Message::Kind::Subscribe:
        RedisConnectionLog().Debug("Subscription started: " + item->channel);
        break;
      case redis::Message::Kind::Message:
      case redis::Message::Kind::PMessage:
        // Runs on this thread, so a slow callback holds up the messages behind it.
        callback(RedisMessage{std::move(item->channel), std::move(item->pattern),
                              std::move(item->payload)});
        break;
      case redis::Message::Kind::Error:
        RedisConnectionLog().Error(
            "Redis disconnected or error received, attempting to reconnect: " + item->payload);
        return Fail(item->payload, ErrorKind::kRemote);
      default:
        break;
    }
  }
}

// "n1|host" gives {"n1", "host"}; "n1" and "a|b|c" give the whole text and an empty second part.
// The script in AddNodeIDsNotHeld splits members by the same rule, so change both together.
std::pair<std::string, std::string> SplitNodeData(std::string_view data) {
  const auto bar = data.find('|');
  if (bar == std::string_view::npos || data.find('|', bar + 1) != std::string_view::npos) {
    return {std::string(data), std::string()};
  }
  return {std::string(data.substr(0, bar)), std::string(data.substr(bar + 1))};
}

Status RedisConnection::AddScoredMembers(
    std::string_view keyName, const std::vector<std::pair<std::int64_t, std::string>>& members) {
  // ZADD without a pair is an error in Redis, so an empty list is answered without sending
  // anything.
  if (members.empty()) return Ok();
  redis::Command command{"ZADD", Prefixed(keyName)};
  for (const auto& [score, member] : members) {
    command.push_back(Decimal(score));
    command.push_back(member);
  }
  return CountedOf(EnsureConnection()->Do(command));
}

// The lower bound is inclusive: a member scored exactly `min` is returned.
Result<std::vector<std::string>> RedisConnection::MembersScoredFrom(std::string_view keyName,
                                                                    std::int64_t min) {
  return StringsOf(
      EnsureConnection()->Do({"ZRANGEBYSCORE", Prefixed(keyName), Decimal(min), "+inf"}));
}

// Read and removal share one transaction and the same inclusive bound, so no member added in
// between is removed unseen, and two callers at once don't get the same member.
Result<std::vector<std::string>> RedisConnection::TakeMembersScoredUpTo(std::string_view keyName,
                                                                        std::int64_t max) {
  const std::string key = Prefixed(keyName);
  auto replies = EnsureConnection()->Transaction({{"ZRANGEBYSCORE", key, "-inf", Decimal(max)},
                                                  {"ZREMRANGEBYSCORE", key, "-inf", Decimal(max)}});
  if (!replies) return std::unexpected(replies.error());
  if (replies->size() != 2)
    return Fail("redis: unexpected transaction reply", ErrorKind::kProtocol);
  // If the removal failed, the members are not handed out, since a later call could return them
  // again.
  if (auto removed = IntegerOf(replies->back()); !removed) return std::unexpected(removed.error());
  return StringsOf(std::move(replies->front()));
}

// Reads the held ids and adds the new ones in one script, so two processes can't both add the same
// id. ARGV[1] is the score, hence the loop from 2. With "n1|a" held, the ids n1, n2, n2 add n2
// once and return 1, because each id added is marked as held at once.
Result<std::int64_t> RedisConnection::AddNodeIDsNotHeld(std::string_view keyName,
                                                        const std::vector<std::string>& ids,
                                                        std::int64_t score) {
  if (ids.empty()) return 0;
  // A member names the id before its one "|"; with no "|", or more than one, the whole member.
  static const std::string kScript =
      "local held = {} "
      "for _, member in ipairs(redis.call('ZRANGE', KEYS[1], 0, -1)) do "
      "local bar = string.find(member, '|', 1, true) "
      "if bar and not string.find(member, '|', bar + 1, true) then "
      "member = string.sub(member, 1, bar - 1) end "
      "held[member] = true "
      "end "
      "local added = 0 "
      "for i = 2, #ARGV do "
      "if not held[ARGV[i]] then "
      "redis.call('ZADD', KEYS[1], ARGV[1], ARGV[i]) held[ARGV[i]] = true added = added + 1 "
      "end "
      "end "
      "return added";
  redis::Command command{"EVAL", kScript, "1", Prefixed(keyName), Decimal(score)};
  command.insert(command.end(), ids.begin(), ids.end());
  return IntegerOf(EnsureConnection()->Do(command));
}

}  // namespace orv::dashboard::services
