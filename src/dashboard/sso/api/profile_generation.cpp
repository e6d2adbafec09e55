/*
 * Reads the profile generation in the form the kept providers compare, either alone or together
 * with a session and the organisation generation. The combined read needs a profile already kept
 * under the id, since that profile's settings name the credential; its extra results go into the
 * two holders the caller passes. A generation that cannot be read comes out as nullopt, never as a
 * number.
 */
#include "dashboard/sso/api/profile_generation.hpp"

#include <array>
#include <string>

#include "dashboard/access/sessions.hpp"
#include "dashboard/services/organisation_generation.hpp"

namespace orv::dashboard::sso::api {

// The counter is built on the first call, and every caller in the process then shares that one
// instance.
services::GenerationCounter& ProfileGeneration() {
  static services::GenerationCounter counter(std::string(kProfileGenerationKey), "sso",
                                             "the profile generation");
  return counter;
}

namespace {

using KeptGeneration = identitybroker::providers::KeptProviders::Generation;

// The error is dropped here: callers learn only that there is no generation to compare.
std::optional<KeptGeneration> AsKept(const Result<services::Generation>& read) {
  if (!read) return std::nullopt;
  return KeptGeneration{.shared = read->shared, .local = read->local};
}

// The dashboard credential the profile's identity settings name; empty when none.
std::string CredentialOf(const identitybroker::quelp::Profile& profile) {
  const auto& settings = profile.IdentityHandlerConfig;
  if (!settings.is_object()) return "";
  auto it = settings.find("DashboardCredential");
  return it != settings.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::optional<KeptGeneration> CurrentProfileGeneration() {
  return AsKept(ProfileGeneration().Current());
}

std::optional<KeptGeneration> ProfileGenerationWithSession(
    const identitybroker::providers::KeptProviders& kept, std::string_view id,
    access::SessionReadBefore& held, OrganisationGenerationReadBefore& held_organisations) {
  auto profile = kept.LastProfile(id);
  const std::string credential = profile ? CredentialOf(*profile) : "";
  if (credential.empty()) return CurrentProfileGeneration();
  // The order matters: along[0] answers the profile key and along[1] the organisation key.
  const std::array<std::string_view, 2> along_names = {
      ProfileGeneration().Key(), services::OrganisationGeneration().Key()};
  std::array<Result<std::string>, 2> along;
  held.Hold(credential,
            access::UserSessions.GetRenewedSessionReadingAlong(credential, along_names, along));
  held_organisations.Hold(along[1]);
  // A counter not read (or not started) is read, and started, on its own.
  auto now = ProfileGeneration().FromRead(along[0]);
  return now ? AsKept(now) : CurrentProfileGeneration();
}

}  // namespace orv::dashboard::sso::api
