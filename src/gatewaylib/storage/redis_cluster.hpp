#pragma once
// The storage Handler over Redis: one key prefix, optionally hashed key names, one client.
//
//   storage::RedisCluster certs(client, "cert-");
//   certs.SetKey("raw-abc", pem, 0);        // SET cert-raw-abc
//   certs.GetKeys("raw-org1");              // SCAN MATCH cert-raw-org1*, names without "cert-"
//
// Without a client every operation behaves as while Redis is down: ErrRedisIsDown where the
// operation returns an error, an empty or false result otherwise.
#include <memory>
#include <string>

#include "gatewaylib/storage/handler.hpp"

namespace orv::platform::redis {
class Client;
}

namespace orv::gatewaylib::storage {

class RedisCluster : public Handler {
 public:
  explicit RedisCluster(std::shared_ptr<platform::redis::Client> client,
                        std::string key_prefix = {}, bool hash_keys = false);

  const std::string& GetKeyPrefix() const { return key_prefix_; }
  // The key a name is stored under: the prefix, then the name (its digest when hashing).
  std::string FixKey(std::string_view name) const;

  void AppendToSet(const std::string& key, const std::string& value) override;
  bool DeleteKey(const std::string& key) override;
  bool DeleteScanMatch(const std::string& pattern) override;
  Result<bool> Exists(const std::string& key) override;
  Result<std::string> GetKey(const std::string& key) override;
  std::vector<std::string> GetKeys(const std::string& filter) override;
  Result<std::vector<std::string>> GetListRange(const std::string& key, std::int64_t from,
                                                std::int64_t to) override;
  Status RemoveFromList(const std::string& key, const std::string& value) override;
  Status SetKey(const std::string& key, const std::string& value,
                std::int64_t ttl_seconds) override;

 private:
  // Every key matching the raw pattern, over every master of a cluster.
  Result<std::vector<std::string>> ScanKeys(const std::string& pattern) const;

  std::shared_ptr<platform::redis::Client> client_;
  std::string key_prefix_;
  bool hash_keys_ = false;
};

}  // namespace orv::gatewaylib::storage
