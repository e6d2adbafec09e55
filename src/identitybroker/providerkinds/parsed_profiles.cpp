/*
 * Parses profile texts and keeps the results by text, holding the lock for the lookup and the
 * insert but not for the parse.
 */
#include "identitybroker/providerkinds/parsed_profiles.hpp"

#include "lib/record/json.hpp"

namespace orv::identitybroker::providers {

Result<std::shared_ptr<const quelp::Profile>> ParsedProfiles::Parse(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    if (auto it = kept_.find(text); it != kept_.end()) return it->second;
  }
  auto profile = std::make_shared<quelp::Profile>();
  if (auto parsed = record::FromJson(text, *profile); !parsed) {
    return std::unexpected(parsed.error());
  }
  std::lock_guard lock(mu_);
  if (kept_.size() >= kMaxKept) kept_.clear();
  // Two threads may parse the same new text at once; emplace keeps the first result, and the
  // second caller gets its own equal copy.
  kept_.emplace(text, profile);
  return profile;
}

}  // namespace orv::identitybroker::providers
