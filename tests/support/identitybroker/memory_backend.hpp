#pragma once
// An in-memory broker store for tests of code above the stores: entries by key (the
// organisation id is recorded, not used), with writes that can be made to fail.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "identitybroker/quelp/interfaces.hpp"

namespace orv::test_support {

class MemoryBackend : public orv::identitybroker::quelp::AuthRegisterBackend {
 public:
  Status DeleteKey(std::string_view key, std::string_view org_id) override {
    std::lock_guard lock(mu_);
    org_ids.emplace_back(org_id);
    if (fail_writes) return Fail("store write refused", ErrorKind::kUnavailable);
    entries.erase(std::string(key));
    return Ok();
  }
  std::vector<std::string> GetAll(std::string_view) override {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [k, v] : entries) out.push_back(v);
    return out;
  }
  Result<std::string> GetKeyJson(std::string_view key, std::string_view org_id) override {
    std::lock_guard lock(mu_);
    org_ids.emplace_back(org_id);
    auto it = entries.find(std::string(key));
    if (it == entries.end()) return Fail("not found", ErrorKind::kNotFound);
    return it->second;
  }
  void Init(const orv::record::Json&) override {}
  Status SetKeyJson(std::string_view key, std::string_view org_id, std::string json) override {
    std::lock_guard lock(mu_);
    org_ids.emplace_back(org_id);
    ++writes;
    if (fail_writes) return Fail("store write refused", ErrorKind::kUnavailable);
    entries[std::string(key)] = std::move(json);
    return Ok();
  }

  std::map<std::string, std::string> entries;  // key to JSON text
  std::vector<std::string> org_ids;            // organisation ids in call order
  int writes = 0;
  bool fail_writes = false;

 private:
  std::mutex mu_;
};

}  // namespace orv::test_support
