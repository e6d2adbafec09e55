/*
 * Answers whether an organisation has single sign-on from a map that holds good for one
 * generation, and falls back to the store. A check takes the generation held on its thread or
 * reads the counter, tries the map, then loads the organisation and keeps the result. One mutex
 * guards the map and its generation together.
 */
#include "dashboard/sso/api/kept_organisations.hpp"

#include "dashboard/services/organisation_generation.hpp"
#include "dashboard/users/organisation.hpp"

namespace orv::dashboard::sso::api {

std::optional<bool> KeptOrganisations::SSOEnabled(const services::Generation& now,
                                                  std::string_view id) const {
  std::lock_guard lock(mutex_);
  // Before the first Keep the generation is empty and equals no value, so the check misses.
  if (generation_ != now) return std::nullopt;
  auto it = sso_enabled_.find(std::string(id));
  if (it == sso_enabled_.end()) return std::nullopt;
  return it->second;
}

void KeptOrganisations::Keep(const services::Generation& now, std::string_view id,
                             bool sso_enabled) {
  std::lock_guard lock(mutex_);
  if (generation_ != now || sso_enabled_.size() >= kMaxKept) {
    sso_enabled_.clear();
    generation_ = now;
  }
  sso_enabled_.insert_or_assign(std::string(id), sso_enabled);
}

KeptOrganisations& KeptOrganisationsOfProcess() {
  static KeptOrganisations kept;
  return kept;
}

Result<bool> OrganisationSSOEnabled(std::string_view id) {
  std::optional<services::Generation> now = threadheld::HeldRead<services::Generation>::Take();
  if (!now) {
    if (auto read = services::OrganisationGeneration().Current()) now = *read;
  }
  auto& kept = KeptOrganisationsOfProcess();
  if (now) {
    // Tests that an answer is kept, not what it is, so a kept false also spares the store.
    if (auto sso_enabled = kept.SSOEnabled(*now, id)) return *sso_enabled;
  }
  users::OrganisationDocument org;
  if (auto st = org.GetById(id); !st) return std::unexpected(st.error());
  if (now) kept.Keep(*now, id, org.SSOEnabled);
  return org.SSOEnabled;
}

void OrganisationGenerationReadBefore::Hold(const Result<std::string>& read) {
  if (auto now = services::OrganisationGeneration().FromRead(read)) {
    HeldRead::Hold("", *now);
  } else {
    Drop();
  }
}

}  // namespace orv::dashboard::sso::api
