#include "gatewaylib/storage/redis_cluster.hpp"

#include "lib/log/logger.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "platform/redis/client.hpp"

namespace orv::gatewaylib::storage {
namespace {

using platform::redis::Reply;

log::Entry Log() { return log::Get().Base(); }

}  // namespace

Error ErrRedisIsDown() { return Error(std::string(kErrRedisIsDownText), kKindUnavailable); }
Error ErrKeyNotFound() { return Error(std::string(kErrKeyNotFoundText), kKindNotFound); }

RedisCluster::RedisCluster(std::shared_ptr<platform::redis::Client> client, std::string key_prefix,
                           bool hash_keys)
    : client_(std::move(client)), key_prefix_(std::move(key_prefix)), hash_keys_(hash_keys) {}

std::string RedisCluster::FixKey(std::string_view name) const {
  return key_prefix_ + (hash_keys_ ? HashStr(name) : std::string(name));
}

void RedisCluster::AppendToSet(const std::string& key, const std::string& value) {
  std::string fixed = FixKey(key);
  Log().WithField("keyName", key).Debug("Pushing to raw key list");
  Log().WithField("fixedKey", fixed).Debug("Appending to fixed key list");
  if (!client_) return Log().Debug(kErrRedisIsDownText);
  if (auto pushed = client_->Do({"RPUSH", fixed, value}); !pushed) {
    Log().WithError(pushed.error().message).Error("Error trying to append to set keys");
  }
}

bool RedisCluster::DeleteKey(const std::string& key) {
  if (!client_) {
    Log().Debug(kErrRedisIsDownText);
    return false;
  }
  std::string fixed = FixKey(key);
  Log().Debug("DEL Key was: " + key);
  Log().Debug("DEL Key became: " + fixed);
  auto removed = client_->Do({"DEL", fixed});
  if (!removed) {
    Log().WithError(removed.error().message).Error("Error trying to delete key");
    return false;
  }
  return removed->integer > 0;
}

bool RedisCluster::DeleteScanMatch(const std::string& pattern) {
  if (!client_) {
    Log().Debug(kErrRedisIsDownText);
    return false;
  }
  Log().Debug("Deleting: " + pattern);
  auto keys = ScanKeys(pattern);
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
    if (auto removed = client_->Do({"DEL", key}); !removed) {
      Log().Error("Error trying to delete key: " + key + " - " + removed.error().message);
    }
  }
  Log().Info("Deleted: " + std::to_string(keys->size()) + " records");
  return true;
}

Result<bool> RedisCluster::Exists(const std::string& key) {
  if (!client_) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  Log().WithField("keyName", fixed).Debug("Checking if exists");
  auto found = client_->Do({"EXISTS", fixed});
  if (!found) {
    Log().Error("Error trying to check if key exists: " + found.error().message);
    return std::unexpected(found.error());
  }
  return found->integer == 1;
}

Result<std::string> RedisCluster::GetKey(const std::string& key) {
  if (!client_) return std::unexpected(ErrRedisIsDown());
  auto value = client_->Do({"GET", FixKey(key)});
  if (!value || value->IsNil()) {
    Log().Debug("Error trying to get value:" +
                (value ? std::string("redis: nil") : value.error().message));
    return std::unexpected(ErrKeyNotFound());
  }
  return std::move(value->str);
}

std::vector<std::string> RedisCluster::GetKeys(const std::string& filter) {
  if (!client_) {
    Log().Debug(kErrRedisIsDownText);
    return {};
  }
  std::string searched = filter.empty() ? "" : (hash_keys_ ? HashStr(filter) : filter);
  std::string pattern = key_prefix_ + searched + "*";
  Log().Debug("[STORE] Getting list by: " + pattern);
  auto keys = ScanKeys(pattern);
  if (!keys) {
    Log().Error("Error while fetching keys:" + keys.error().message);
    return {};
  }
  for (auto& key : *keys) {
    if (key.starts_with(key_prefix_)) key.erase(0, key_prefix_.size());
  }
  return std::move(*keys);
}

Result<std::vector<std::string>> RedisCluster::GetListRange(const std::string& key,
                                                            std::int64_t from, std::int64_t to) {
  if (!client_) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  auto fields = log::Fields{{"keyName", key},
                            {"fixedKey", fixed},
                            {"from", std::to_string(from)},
                            {"to", std::to_string(to)}};
  Log().WithFields(fields).Debug("Getting list range");
  auto range = client_->Do({"LRANGE", fixed, std::to_string(from), std::to_string(to)});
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

Status RedisCluster::RemoveFromList(const std::string& key, const std::string& value) {
  if (!client_) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  // The value is not logged: lists hold key names and certificate ids.
  auto fields = log::Fields{{"keyName", key}, {"fixedKey", fixed}};
  Log().WithFields(fields).Debug("Removing value from list");
  if (auto removed = client_->Do({"LREM", fixed, "0", value}); !removed) {
    Log().WithFields(fields).WithError(removed.error().message).Error("LREM command failed");
    return std::unexpected(removed.error());
  }
  return Ok();
}

Status RedisCluster::SetKey(const std::string& key, const std::string& value,
                            std::int64_t ttl_seconds) {
  if (!client_) return std::unexpected(ErrRedisIsDown());
  std::string fixed = FixKey(key);
  platform::redis::Command set = {"SET", fixed, value};
  if (ttl_seconds > 0) {
    set.push_back("EX");
    set.push_back(std::to_string(ttl_seconds));
  }
  if (auto stored = client_->Do(set); !stored) {
    Log().Error("Error trying to set value: " + stored.error().message);
    return std::unexpected(stored.error());
  }
  if (ttl_seconds > 0) {
    if (auto expiring = client_->Do({"EXPIRE", fixed, std::to_string(ttl_seconds)}); !expiring) {
      Log().Error("Error trying to set expiry:" + expiring.error().message);
      return std::unexpected(expiring.error());
    }
  }
  return Ok();
}

Result<std::vector<std::string>> RedisCluster::ScanKeys(const std::string& pattern) const {
  auto masters = client_->Masters();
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
      cursor = page->elements[0].str;
      for (auto& key : page->elements[1].elements) keys.push_back(std::move(key.str));
    } while (cursor != "0");
  }
  return keys;
}

}  // namespace orv::gatewaylib::storage
