#include "dashboard/sso/api/kept_organisations.hpp"

#include "dashboard/services/organisation_generation.hpp"
#include "dashboard/users/organisation.hpp"

namespace orv::dashboard::sso::api {
namespace {

thread_local std::optional<services::Generation> held_generation;

std::optional<services::Generation> TakeHeldGeneration() {
  auto taken = held_generation;
  held_generation.reset();
  return taken;
}

}  // namespace

std::optional<bool> KeptOrganisations::SSOEnabled(const services::Generation& now,
                                                  std::string_view id) const {
  std::lock_guard lock(mutex_);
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
  std::optional<services::Generation> now = TakeHeldGeneration();
  if (!now) {
    if (auto read = services::OrganisationGeneration().Current()) now = *read;
  }
  auto& kept = KeptOrganisationsOfProcess();
  if (now) {
    if (auto sso_enabled = kept.SSOEnabled(*now, id)) return *sso_enabled;
  }
  users::OrganisationDocument org;
  if (auto st = org.GetById(id); !st) return std::unexpected(st.error());
  if (now) kept.Keep(*now, id, org.SSOEnabled);
  return org.SSOEnabled;
}

OrganisationGenerationReadBefore::~OrganisationGenerationReadBefore() { held_generation.reset(); }

void OrganisationGenerationReadBefore::Hold(const Result<std::string>& read) {
  auto now = services::OrganisationGeneration().FromRead(read);
  if (now) {
    held_generation = *now;
  } else {
    held_generation.reset();
  }
}

}  // namespace orv::dashboard::sso::api
