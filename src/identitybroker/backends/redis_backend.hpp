#pragma once
// Entries under a key prefix in Redis (single node, sentinel-watched master or cluster).
// The organisation id is ignored; nothing expires.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "identitybroker/backends/redis_config.hpp"
#include "identitybroker/quelp/interfaces.hpp"
#include "lib/log/logger.hpp"
#include "platform/redis/client.hpp"

namespace orv::identitybroker::backends {

class RedisBackend : public quelp::AuthRegisterBackend {
 public:
  RedisBackend();

  Status DeleteKey(std::string_view key, std::string_view org_id) override;
  std::vector<std::string> GetAll(std::string_view org_id) override;
  Result<std::string> GetKeyJson(std::string_view key, std::string_view org_id) override;
  void Init(const record::Json& config) override;
  Status SetKeyJson(std::string_view key, std::string_view org_id, std::string json) override;

  // Builds a new client from the configuration and uses it from now on.
  bool Connect();
  // Adopts a client the host already has.
  void SetDb(std::shared_ptr<platform::redis::Client> client);
  // Every key under the prefix, without it; nullopt when the listing failed.
  std::optional<std::vector<std::string>> GetKeys();

  std::string KeyPrefix;

 private:
  std::shared_ptr<platform::redis::Client> TakeClient();
  std::shared_ptr<platform::redis::Client> BuildClient();

  std::shared_ptr<platform::redis::Client> db_;
  std::optional<RedisConfig> config_;
  orv::log::Logger* plain_log_;
  orv::log::Entry log_;
};

// Every key matching `pattern` on one node, following SCAN's cursor to its end.
Result<std::vector<std::string>> ScanNode(platform::redis::Client& node,
                                          const std::string& pattern);

}  // namespace orv::identitybroker::backends
