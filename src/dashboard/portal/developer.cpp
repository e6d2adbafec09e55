// The developer record's rules that need no store: password, creation time, OAuth clients.
#include "dashboard/portal/developer.hpp"

#include <algorithm>

#include "config/global.hpp"
#include "dashboard/users/password.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::portal {
namespace {

auto DeveloperLog() { return orv::log::Get().WithField("prefix", "portal"); }

}  // namespace

PortalDeveloper PortalDeveloper::New() {
  PortalDeveloper dev;
  dev.DateCreated = Time::Now();
  return dev;
}

// The hash is made first and both fields are assigned only after it succeeded, so the hash and its
// time change together. PWHistory is not touched here; CheckDeveloperPasswordHistory handles that
// as a separate step.
Status PortalDeveloper::SetEncryptedPassword(std::string_view password) {
  auto hash = users::HashPassword(password);
  if (!hash) {
    DeveloperLog().Error("Password encryption failed: " + hash.error().message);
    return std::unexpected(hash.error());
  }
  Password = std::move(*hash);
  PasswordUpdated = Time::Now();
  return Ok();
}

Status PortalDeveloper::IsPasswordValid(std::string_view password) const {
  if (users::PasswordMatches(Password, password)) return Ok();
  Error mismatch{"password does not match the stored hash"};
  DeveloperLog().Error("Password incorrect: " + mismatch.message);
  return std::unexpected(mismatch);
}

// False stands for two outcomes: the password was refused, or the check itself failed. Only the
// second is logged, so the log is what tells them apart.
bool PortalDeveloper::CheckDeveloperPasswordHistory(std::string_view password) {
  auto accepted = users::CheckPasswordHistory(PWHistory, password,
                                              config::Global()->Security.EnforcePasswordHistory);
  if (!accepted) {
    DeveloperLog().Error("Password hash failed! cannot store history");
    DeveloperLog().Error(accepted.error().message);
    return false;
  }
  return *accepted;
}

// Empty pieces are dropped, so "a,,b" gives a and b, and an empty string gives no ids. The views
// point into the text behind `joined`, which must stay alive and unchanged while they are used.
std::vector<std::string_view> SubscribedKeyIds(std::string_view joined) {
  std::vector<std::string_view> ids;
  while (true) {
    const auto comma = joined.find(',');
    // On the last piece comma is npos, and substr(0, npos) takes the whole remainder, so the text
    // after the final comma is handled before the loop ends.
    if (const auto id = joined.substr(0, comma); !id.empty()) ids.push_back(id);
    if (comma == std::string_view::npos) break;
    joined.remove_prefix(comma + 1);
  }
  return ids;
}

// Both forms are searched because a record not yet migrated has its keys in Subscriptions alone.
// Whole ids are compared, so "K" is not found in an entry that holds "KK".
bool PortalDeveloper::HoldsKey(std::string_view key) const {
  if (Keys.contains(std::string(key))) return true;
  for (const auto& [policy_id, joined] : Subscriptions) {
    for (auto id : SubscribedKeyIds(joined)) {
      if (id == key) return true;
    }
  }
  return false;
}

Status PortalDeveloper::SetCreatedDate(std::optional<Time> when) {
  DateCreated = when.value_or(Time::Now());
  return Ok();
}

void PortalDeveloper::RemoveOauthClient(std::string_view client_id, std::string_view policy_id) {
  auto it = OauthClients.find(std::string(policy_id));
  if (it == OauthClients.end()) return;
  auto& clients = it->second;
  const auto removed = std::erase_if(
      clients, [&](const PortalDeveloperOAuthClient& c) { return c.ClientID == client_id; });
  // The policy entry goes only when this call emptied it; a list that was already empty stays. The
  // erase also ends the life of `clients`, so it has to be the last use.
  if (removed > 0 && clients.empty()) OauthClients.erase(it);
}

void PortalDeveloper::UpdateOauthClient(const PortalDeveloperOAuthClient& client,
                                        std::string_view policy_id,
                                        std::string_view previous_policy_id) {
  RemoveOauthClient(client.ClientID, previous_policy_id);
  // Only the gateway's own members are re-filed: the portal's description, use case and
  // creation date of the old entry are not carried over.
  OauthClients[std::string(policy_id)].push_back({.ClientID = client.ClientID,
                                                  .ClientSecret = client.ClientSecret,
                                                  .ClientRedirectURI = client.ClientRedirectURI});
}

std::tuple<PortalDeveloperOAuthClient, std::string, bool> PortalDeveloper::GetOAuthClient(
    std::string_view client_id) const {
  // The map is walked in policy id order, so a client filed under several policies is reported
  // with the lowest policy id. The result holds copies, and changing them leaves the record as it
  // is.
  for (const auto& [policy_id, clients] : OauthClients) {
    for (const auto& client : clients) {
      if (client.ClientID == client_id) return {client, policy_id, true};
    }
  }
  return {PortalDeveloperOAuthClient{}, std::string(), false};
}

}  // namespace orv::dashboard::portal
