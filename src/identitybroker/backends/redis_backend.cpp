/*
 * Keeps JSON texts in Redis under KeyPrefix plus the key, over a client that is either built from
 * the configuration or handed in by the host. Reads, writes and deletes of one key get their
 * client from TakeClient, which builds one when there is none. A listing first scans for the
 * matching keys, on every master of a cluster, and then fetches the values in one round. GetKeys
 * uses the current client as it is and does not build one, so GetAll calls TakeClient before it.
 */
#include "identitybroker/backends/redis_backend.hpp"

#include <future>

#include "identitybroker/log/broker_log.hpp"
#include "lib/record/json_text.hpp"
#include "platform/redis/errors.hpp"

namespace orv::identitybroker::backends {
namespace redis = platform::redis;

RedisBackend::RedisBackend()
    : plain_log_(&log::Current()), log_(log::Prefixed(log::Current(), log::kRedisStorePrefix)) {}

std::shared_ptr<redis::Client> RedisBackend::BuildClient() {
  log_.Info("Creating new Redis connection pool");
  // Before Init there is no configuration, and a default RedisConfig is used instead.
  RedisClientSettings settings = ClientSettingsFor(config_.value_or(RedisConfig{}));
  switch (settings.kind) {
    case RedisClientKind::Sentinel:
      log_.Info("Creating sentinel-backed fail-over client");
      return redis::NewFailoverClient(settings.options);
    case RedisClientKind::Cluster:
      log_.Info("Creating cluster client");
      return redis::NewClusterClient(settings.options);
    case RedisClientKind::Single:
      break;
  }
  log_.Info("Creating single-node client");
  return redis::NewClient(settings.options);
}

// Returns only once there is a client: it keeps calling BuildClient for as long as that gives
// null. The returned pointer is the caller's own share, so the client lives through the operation
// even if db_ is replaced.
std::shared_ptr<redis::Client> RedisBackend::TakeClient() {
  if (db_) return db_;
  log_.Info("Connection dropped, reconnecting...");
  db_ = BuildClient();
  while (!db_) {
    log_.Info("Reconnecting again...");
    db_ = BuildClient();
  }
  return db_;
}

void RedisBackend::Init(const record::Json& config) {
  RedisConfig decoded;
  // A configuration that does not fit leaves the defaults, as the settings reader always has.
  (void)record::FromJson(record::DumpJson(config), decoded);
  config_ = decoded;
  db_ = BuildClient();
  log_.Info("Initialized");
}

bool RedisBackend::Connect() {
  db_ = BuildClient();
  return true;
}

void RedisBackend::SetDb(std::shared_ptr<redis::Client> client) {
  // Both loggers are taken afresh here, replacing those from the constructor, so that GetKeys and
  // GetAll, which use plain_log_, write to the same logger as the rest.
  orv::log::Logger& logger = log::Get();
  plain_log_ = &logger;
  log_ = log::Prefixed(logger, log::kRedisStorePrefix);
  db_ = std::move(client);
  log_.Info("Set DB");
}

Status RedisBackend::SetKeyJson(std::string_view key, std::string_view, std::string json) {
  auto client = TakeClient();
  log_.Debug("Setting key=" + std::string(key));
  // A plain SET carries no expiry and also clears one the key had before.
  auto set = client->Do({"SET", KeyPrefix + std::string(key), std::move(json)});
  if (!set) {
    log_.WithError(set.error().message).Debug("Error trying to set value");
    return std::unexpected(set.error());
  }
  return Ok();
}

Result<std::string> RedisBackend::GetKeyJson(std::string_view key, std::string_view) {
  auto client = TakeClient();
  auto got = client->Do({"GET", KeyPrefix + std::string(key)});
  if (!got) return std::unexpected(got.error());
  // Redis answers GET on a missing key with nil, not with an error; turning it into kNotFound
  // keeps a missing key apart from a stored empty text.
  if (got->IsNil()) {
    return std::unexpected(redis::MakeError(ErrorKind::kNotFound, std::string(redis::kNilMessage)));
  }
  return std::move(got->str);
}

Status RedisBackend::DeleteKey(std::string_view key, std::string_view) {
  auto client = TakeClient();
  // DEL replies with the number of keys removed. The number is not looked at, so deleting an
  // absent key succeeds.
  auto removed = client->Do({"DEL", KeyPrefix + std::string(key)});
  if (!removed) return std::unexpected(removed.error());
  return Ok();
}

Result<std::vector<std::string>> ScanNode(redis::Client& node, const std::string& pattern) {
  std::vector<std::string> keys;
  // "0" both starts a scan and marks its end, hence the test after the first page. A page may be
  // empty while the cursor is not "0", so an empty page must not end the loop.
  std::string cursor = "0";
  do {
    auto page = node.Do({"SCAN", cursor, "MATCH", pattern});
    if (!page) return std::unexpected(page.error());
    // A SCAN reply is a pair of next cursor and key list; the shape is checked before either
    // element is read.
    if (!page->IsArray() || page->elements.size() != 2 || !page->elements[1].IsArray()) {
      return std::unexpected(
          redis::MakeError(ErrorKind::kProtocol, "redis: unexpected SCAN reply"));
    }
    cursor = page->elements[0].str;
    for (auto& k : page->elements[1].elements) keys.push_back(std::move(k.str));
  } while (cursor != "0");
  return keys;
}

namespace {

// Each master scanned in a task of its own, all at once; one failure fails the listing.
Result<std::vector<std::string>> ScanCluster(redis::Client& cluster, const std::string& pattern) {
  auto masters = cluster.Masters();
  if (!masters) return std::unexpected(masters.error());
  std::vector<std::future<Result<std::vector<std::string>>>> scans;
  for (auto& master : *masters) {
    // The task holds its own copy of master, but pattern only by reference; that holds because
    // every future is waited for before this function returns.
    scans.push_back(
        std::async(std::launch::async, [master, &pattern] { return ScanNode(*master, pattern); }));
  }
  std::vector<std::string> keys;
  std::optional<Error> failed;
  for (auto& scan : scans) {
    auto got = scan.get();
    if (!got) {
      failed = got.error();
      // Goes on to collect the other scans after a failure; when several fail, the last error is
      // the one returned.
      continue;
    }
    keys.insert(keys.end(), got->begin(), got->end());
  }
  if (failed) return std::unexpected(*failed);
  return keys;
}

}  // namespace

std::optional<std::vector<std::string>> RedisBackend::GetKeys() {
  std::string pattern = KeyPrefix + "*";
  plain_log_->Debug("[STORE] Getting list by: " + pattern);
  Result<std::vector<std::string>> listed = std::vector<std::string>{};
  // SCAN covers the keys of one node only, so a cluster needs a scan per master. Without a client
  // the list stays empty and counts as a success.
  if (db_ && db_->kind() == redis::Client::Kind::Cluster) {
    listed = ScanCluster(*db_, pattern);
  } else if (db_) {
    listed = ScanNode(*db_, pattern);
  }
  if (!listed) {
    plain_log_->Error("Error while fetching keys: " + listed.error().message);
    return std::nullopt;
  }
  for (auto& key : *listed) {
    // With prefix "x:" the key "x:k" becomes "k"; GetAll puts the prefix back before it fetches.
    if (auto at = key.find(KeyPrefix); at != std::string::npos) key.erase(at, KeyPrefix.size());
  }
  return std::move(*listed);
}

std::vector<std::string> RedisBackend::GetAll(std::string_view) {
  auto client = TakeClient();
  auto keys = GetKeys();
  if (!keys) {
    plain_log_->Error("Error trying to get filtered client keys");
    return {};
  }
  // MGET without keys is an error in Redis, so an empty store must return here.
  if (keys->empty()) return {};
  for (auto& key : *keys) key = KeyPrefix + key;
  std::vector<std::string> values;
  // A cluster refuses an MGET whose keys lie in different hash slots, so each key gets a GET of
  // its own, sent together as a pipeline.
  if (client->kind() == redis::Client::Kind::Cluster) {
    std::vector<redis::Command> gets;
    for (const auto& key : *keys) gets.push_back({"GET", key});
    auto replies = client->Pipeline(gets);
    if (!replies) {
      plain_log_->WithError(replies.error().message).Error("Error trying to get client keys: ");
      return {};
    }
    // A key deleted between the scan and this fetch answers nil and yields an empty text, so there
    // is still one value for each key.
    for (auto& reply : *replies) values.push_back(reply.IsString() ? std::move(reply.str) : "");
    return values;
  }
  redis::Command mget{"MGET"};
  mget.insert(mget.end(), keys->begin(), keys->end());
  auto reply = client->Do(mget);
  if (!reply) {
    plain_log_->WithError(reply.error().message).Error("Error trying to get client keys: ");
    return {};
  }
  for (auto& value : reply->elements)
    values.push_back(value.IsString() ? std::move(value.str) : "");
  return values;
}

}  // namespace orv::identitybroker::backends
