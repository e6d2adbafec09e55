#pragma once
// A key request with the operations that reach the gateways and the policies: its check before
// a write, its ownership test, its JSON form for the admin API, and the two ways it becomes
// credentials. Neither Generate nor GenerateOauthClient stores the request: the caller does
// (KeyRequestHelper::GenerateAndSaveToken / GenerateAndSaveOAuthClient).
//
//   KeyRequest request;
//   if (!PortalDBHandler{}.GetById(id, request)) ...;
//   request.Approve();
//   auto key = request.Generate();   // Result<keys::KeyData>: key id, session, hash
//
// Policies are taken only from the request's own organisation, and a change of an existing
// key only when the requesting developer holds that key.
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/keys/key_data.hpp"
#include "dashboard/keys/oauth_client_record.hpp"
#include "dashboard/portal/key_request.hpp"
#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::portalkeys {

inline constexpr std::string_view kSelectAPolicy = "please select at least one policy";
inline constexpr std::string_view kDeveloperNotFound = "Developer not found";
inline constexpr std::string_view kKeyNotFound = "Key not found";
inline constexpr std::string_view kNoSubscriptionPolicyAccess =
    "Do not have access to any of subscription policies";

struct KeyRequest : portal::KeyRequestRecord {
  static KeyRequest New() { return {}; }

  // v2: every policy must exist and not be keyless; legacy: the API of for_api must exist in
  // the organisation and not be keyless.
  Status validate() const;
  // None with ownership off, or when the user owns one of the requested policies.
  Status IsOwnedBy(const users::User& user) const;

  // A new key for the requested policies (basic-auth credentials, HMAC, JWT secret or client
  // certificate as the API asks), or the policies added to the developer's existing `key`;
  // the developer record remembers the key. An empty apply_policies becomes [for_plan].
  Result<keys::KeyData> Generate();
  // An OAuth client for the first requested policy, filed on the developer under it.
  Result<keys::OAuthClient> GenerateOauthClient();

  // The admin API's form: the record with apply_policies and for_plan made consistent, plus
  // "portal_developer", "catalogue_entry" and "catalogues".
  std::string MarshalJSON() const;
};

struct KeyRequestList {
  using Item = KeyRequest;
  std::vector<KeyRequest> List;

  std::string_view GetCollection() const { return portal::kKeyRequestsCollection; }
  std::vector<KeyRequest>& Items() { return List; }
  // The requests the user may see, in order.
  std::vector<KeyRequest> Filter(const users::User& user) const;
};

}  // namespace orv::dashboard::portalkeys
