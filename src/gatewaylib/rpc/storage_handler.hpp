#pragma once
// The key store of a worker node: every operation the management service carries is a remote
// call over the node's link; the others log that they are not implemented and give empty
// results. Readers see ErrKeyNotFound, false, 0 or empty results when a call fails; writers
// see the error only from SetKey (and SetRawKey).
//
// An "Access Denied" answer makes the node log in once and repeat the call once; a second
// refusal takes the operation's fallback. Keys in logs are masked.
//
//   RPCStorageHandler keys({.link = &RpcLink::Global(), .key_prefix = "apikey-",
//                           .hash_keys = conf.HashKeys, .link_options = {...}});
//   keys.Connect();
//   auto session = keys.GetKey(token);
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gatewaylib/rpc/link.hpp"
#include "gatewaylib/rpc/result_cache.hpp"
#include "gatewaylib/storage/handler.hpp"

namespace orv::gatewaylib::rpc {

// The remote error text that means the service no longer accepts the node's login.
inline constexpr std::string_view kAccessDenied = "Access Denied";

struct RPCStorageSettings {
  RpcLink* link = nullptr;
  std::string key_prefix;
  bool hash_keys = false;
  // Answers of GetRawKey kept for 30 s ("slave_options"."enable_rpc_cache"); shared by the
  // node's handlers when given, else the handler's own.
  bool enable_rpc_cache = false;
  ResultCache* cache = nullptr;
  // What Connect hands the link.
  LinkOptions link_options;
  LinkHooks link_hooks;
  // The store that sorted-set operations go to (the global session manager's); none: they
  // log and give empty results.
  storage::Handler* sorted_sets = nullptr;
};

class RPCStorageHandler : public storage::Handler {
 public:
  explicit RPCStorageHandler(RPCStorageSettings settings);

  void AddToSet(const std::string& key, const std::string& value) override;
  void AddToSortedSet(const std::string& key, const std::string& value, double score) override;
  void AppendToSet(const std::string& key, const std::string& value) override;
  bool Connect() override;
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
  std::string GetKeyPrefix() override;
  std::vector<std::string> GetKeys(const std::string& filter) override;
  std::map<std::string, std::string> GetKeysAndValues() override;
  std::map<std::string, std::string> GetKeysAndValuesWithFilter(const std::string& filter) override;
  Result<std::vector<std::string>> GetListRange(const std::string& key, std::int64_t from,
                                                std::int64_t to) override;
  Result<std::vector<std::string>> GetMultiKey(const std::vector<std::string>& keys) override;
  Result<std::string> GetRawKey(const std::string& key) override;
  storage::WindowHits GetRollingWindow(const std::string& key, std::int64_t per,
                                       bool pipeline) override;
  Result<std::map<std::string, std::string>> GetSet(const std::string& key) override;
  Result<storage::ScoredMembers> GetSortedSetRange(const std::string& key,
                                                   const std::string& score_from,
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
  storage::WindowHits SetRollingWindow(const std::string& key, std::int64_t per,
                                       const std::string& value_override, bool pipeline) override;
  // The service has no read-and-delete: the value is read, then deleted, and only the caller
  // whose "DeleteKey" removed the key (answered true) gets it; the others, ErrKeyNotFound.
  Result<std::string> TakeKey(const std::string& key) override;
  Status RemoveFromSortedSet(const std::string& key, const std::string& member) override;

  // A JSON list of definitions; empty on failure.
  std::string GetApiDefinitions(const std::string& org_id, const std::vector<std::string>& tags);
  // A JSON list of policies; empty on failure.
  std::string GetPolicies(const std::string& org_id);
  Status StartPubSubHandler(const std::string& channel);
  Status Publish(const std::string& channel, const std::string& message);

  static bool IsAccessError(const Error& error);

  const std::string& KeyPrefix() const { return settings_.key_prefix; }
  ResultCache& Cache() { return *settings_.cache; }
  RpcLink& Link() { return *settings_.link; }
  // The remote call of every operation (and of the synchronisation loops): a failure emits an
  // error event; "Access Denied" makes the node log in once and call once more.
  Result<Value> Remote(std::string_view function, const Value& request,
                       const std::map<std::string, std::string>& details);

 private:
  using Details = std::map<std::string, std::string>;
  std::string FixKey(const std::string& key) const;
  std::map<std::string, std::string> PairsWithoutPrefix(const Value& answer,
                                                        std::string_view function);

  RPCStorageSettings settings_;
  ResultCache own_cache_;
};

}  // namespace orv::gatewaylib::rpc
