#pragma once
// The storage Handler over Redis: one key prefix, optionally hashed key names, the main or the
// cache client of a RedisSlots.
//
//   storage::RedisCluster sessions(storage::RedisSlots::Shared(), "apikey-", hash_keys);
//   sessions.SetKey(key_id, json, 0);          // SET apikey-<key or its digest>
//   storage::RedisCluster certs(client, "cert-");   // a store over a client of its own
//   certs.GetKeys("raw-org1");                 // SCAN MATCH cert-raw-org1*, names without "cert-"
//
// While the connection is down (or has no client) operations answer ErrRedisIsDown where they
// return an error, an empty or false result otherwise; Exists, RemoveFromList, GetListRange and
// the sorted-set range operations send their command whenever a client is set.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "gatewaylib/storage/handler.hpp"
#include "gatewaylib/storage/redis_slots.hpp"

namespace orv::platform::redis {
class Client;
struct Message;
}  // namespace orv::platform::redis

namespace orv::gatewaylib::storage {

class RedisCluster : public Handler, public AnalyticsHandler {
 public:
  using ClientPtr = std::shared_ptr<platform::redis::Client>;

  explicit RedisCluster(ClientPtr client, std::string key_prefix = {}, bool hash_keys = false);
  RedisCluster(std::shared_ptr<RedisSlots> connection, std::string key_prefix, bool hash_keys,
               bool is_cache = false);

  // The key a name is stored under: the prefix, then the name (its digest when hashing).
  std::string FixKey(std::string_view name) const;

  void AddToSet(const std::string& key, const std::string& value) override;
  void AddToSortedSet(const std::string& key, const std::string& value, double score) override;
  void AppendToSet(const std::string& key, const std::string& value) override;
  void AppendToSetPipelined(const std::string& key,
                            const std::vector<std::string>& values) override;
  bool Connect() override { return true; }
  void Decrement(const std::string& key) override;
  bool DeleteAllKeys() override;
  bool DeleteKey(const std::string& key) override;
  bool DeleteKeys(const std::vector<std::string>& keys) override;
  bool DeleteRawKey(const std::string& key) override;
  bool DeleteScanMatch(const std::string& pattern) override;
  Result<bool> Exists(const std::string& key) override;
  std::vector<std::string> GetAndDeleteSet(const std::string& key) override;
  Result<std::int64_t> GetExp(const std::string& key) override;
  Result<std::string> GetKey(const std::string& key) override;
  std::string GetKeyPrefix() override { return key_prefix_; }
  std::vector<std::string> GetKeys(const std::string& filter) override;
  std::map<std::string, std::string> GetKeysAndValues() override {
    return GetKeysAndValuesWithFilter("");
  }
  std::map<std::string, std::string> GetKeysAndValuesWithFilter(const std::string& filter) override;
  Result<std::vector<std::string>> GetListRange(const std::string& key, std::int64_t from,
                                                std::int64_t to) override;
  Result<std::vector<std::string>> GetMultiKey(const std::vector<std::string>& keys) override;
  Result<std::string> GetRawKey(const std::string& key) override;
  WindowHits GetRollingWindow(const std::string& key, std::int64_t per, bool pipeline) override;
  Result<std::map<std::string, std::string>> GetSet(const std::string& key) override;
  Result<ScoredMembers> GetSortedSetRange(const std::string& key, const std::string& score_from,
                                          const std::string& score_to) override;
  std::int64_t IncrememntWithExpire(const std::string& key, std::int64_t expire) override;
  Status RemoveFromList(const std::string& key, const std::string& value) override;
  void RemoveFromSet(const std::string& key, const std::string& value) override;
  Status RemoveSortedSetRange(const std::string& key, const std::string& score_from,
                              const std::string& score_to) override;
  Status SetExp(const std::string& key, std::int64_t expire) override;
  Status SetKey(const std::string& key, const std::string& value,
                std::int64_t ttl_seconds) override;
  Status SetRawKey(const std::string& key, const std::string& value,
                   std::int64_t ttl_seconds) override;
  WindowHits SetRollingWindow(const std::string& key, std::int64_t per,
                              const std::string& value_override, bool pipeline) override;
  // GETDEL of the fixed key.
  Result<std::string> TakeKey(const std::string& key) override;
  // ZREM of the fixed key.
  Status RemoveFromSortedSet(const std::string& key, const std::string& member) override;

  // Outside both interfaces.
  Result<std::int64_t> GetKeyTTL(const std::string& key);
  bool IsMemberOfSet(const std::string& key, const std::string& value);
  Status Publish(const std::string& channel, const std::string& message);
  // Subscribes to the raw channel and hands every subscription notice and message to
  // `callback` until receiving fails, an error arrives in place of a message, or `stop` is
  // requested; returns why it ended. Callers that want a lasting subscription call it again.
  Status StartPubSubHandler(const std::string& channel,
                            const std::function<void(const platform::redis::Message&)>& callback,
                            std::stop_token stop = {});

 private:
  // The client when Redis counts as up, else null.
  ClientPtr UpClient() const;
  // The client whether or not Redis counts as up.
  ClientPtr AnyClient() const;
  // Every key matching the raw pattern, over every master of a cluster.
  static Result<std::vector<std::string>> ScanKeys(platform::redis::Client& client,
                                                   const std::string& pattern);
  std::string StripPrefix(std::string key) const;
  WindowHits RollingWindow(const std::string& key, std::int64_t per,
                           const std::string* value_override, bool pipeline);

  std::shared_ptr<RedisSlots> connection_;
  std::string key_prefix_;
  bool hash_keys_ = false;
  bool is_cache_ = false;
};

}  // namespace orv::gatewaylib::storage
