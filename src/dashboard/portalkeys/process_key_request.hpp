#pragma once
// A key request turned into credentials for the portal admin API, whether stored and approved
// by an administrator or built in memory for a direct grant: the portal and the developer must
// exist, every policy must be one of the organisation's, then either an OAuth client (when the
// request has oauth_info) or a key is made, the developer told, and the result given.
#include <optional>
#include <string>
#include <string_view>

#include "dashboard/keys/oauth_client_record.hpp"
#include "dashboard/portalkeys/admin_failure.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "lib/record/record.hpp"

namespace orv::dashboard::portalkeys {

inline constexpr std::string_view kPortalNotConfigured =
    "Portal not configured, please contact admin";

// A new key as the developer uses it: the key, or for basic authentication the user name and
// the password.
struct KeyRequestApproval {
  std::string RawKey;
  std::string Password;
};
ORV_RECORD(KeyRequestApproval, (RawKey, "RawKey"), (Password, "Password"));

struct ProcessedKeyRequest {
  std::optional<KeyRequestApproval> approval;  // a key was made
  std::optional<keys::OAuthClient> client;     // an OAuth client was made

  // The approval's or the client's JSON form.
  std::string MarshalJSON() const;
};

AdminResult<ProcessedKeyRequest> processKeyRequest(KeyRequest& request, std::string_view org_id);

}  // namespace orv::dashboard::portalkeys
