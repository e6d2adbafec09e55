#pragma once
// The OAuth records the gateway stores: its client record, the access grants it reads back
// (only what the stores and the control API use of them), and the entries of a client's
// token list.
#include <cstdint>
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/time.hpp"

namespace orv::gatewaylib::oauth {

// The gateway's OAuth client, stored as JSON under "oauth-clientid." + id.
struct OAuthClient {
  std::string ClientID;
  std::string ClientSecret;
  std::string ClientRedirectURI;  // several joined by the configured separator
  record::Json MetaData;
  std::string PolicyID;
  std::string Description;
};
ORV_RECORD(OAuthClient, (ClientID, "id"), (ClientSecret, "secret"),
           (ClientRedirectURI, "redirecturi"), (MetaData, "meta_data", OmitEmpty()),
           (PolicyID, "policyid"), (Description, "description"));

// The client inside a stored grant, read by name without regard to letter case (so the
// gateway's client record's "id", "secret" and "redirecturi" are taken too).
struct GrantClient {
  std::string Id;
  std::string Secret;
  std::string RedirectUri;
};
ORV_RECORD(GrantClient, (Id, "Id"), (Secret, "Secret"), (RedirectUri, "RedirectUri"));

// A stored access grant, as far as it is read here.
struct AccessData {
  GrantClient Client;
  std::string AccessToken;
  std::string RefreshToken;
  std::int32_t ExpiresIn = 0;
  record::Time CreatedAt;
};
ORV_RECORD(AccessData, (Client, "Client"), (AccessToken, "AccessToken"),
           (RefreshToken, "RefreshToken"), (ExpiresIn, "ExpiresIn"), (CreatedAt, "CreatedAt"));

// One entry of a client's token list: the token (its digest with hash_keys on) and when it
// expires.
struct OAuthClientToken {
  std::string Token;
  std::int64_t Expires = 0;
};
ORV_RECORD(OAuthClientToken, (Token, "code"), (Expires, "expires"));

}  // namespace orv::gatewaylib::oauth
