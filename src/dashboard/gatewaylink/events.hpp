#pragma once
// The server's internal events and their payloads, as the keys, OAuth and portal code emit
// them and the gateway link's listeners take them:
//
//   Emitter().Emit(kKeyEvent, KeyEventArgs{.key = key, .orgID = org, .eventType = "create"});
//   Emitter().Emit(kRevokeAllTokensEvent, RevokeAllTokenArgs{...});
//
// The payloads are handed over in-process only and never serialised.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record/record.hpp"

namespace orv::dashboard::gatewaylink {

inline constexpr std::string_view kApiEvent = "api_event";
inline constexpr std::string_view kKeyEvent = "key_event";
inline constexpr std::string_view kHashedKeyEvent = "hashed_key_event";
inline constexpr std::string_view kKeyRequestEvent = "key_request_event";
inline constexpr std::string_view kPasswordResetEvent = "password_reset_event";
inline constexpr std::string_view kPortalPasswordResetEvent = "portal_password_reset_event";
inline constexpr std::string_view kRevokeTokenEvent = "revoke_token_event";
inline constexpr std::string_view kRevokeAllTokensEvent = "revoke_all_tokens_event";

// "key_event" and "hashed_key_event".
struct KeyEventArgs {
  std::string key;  // the key as the operation named it, or its hash
  std::string orgID;
  std::string eventType;         // "create", "update" or "delete"
  std::string suppressResetKey;  // "1" asks the gateways not to reset the key's quota
  std::string devID;             // the portal developer owning the key, when known
};

// One token of an OAuth client, as the gateway lists it.
struct OAuthClientToken {
  std::string Token;
  std::int64_t Expires = 0;
};
ORV_RECORD(OAuthClientToken, (Token, "code"), (Expires, "expires"));
using OAuthClientTokens = std::vector<OAuthClientToken>;

// "revoke_token_event".
struct RevokeTokenArgs {
  std::string token;
  std::string tokenTypeHint;
  std::string orgID;
  std::string apiID;
  std::string clientId;
  std::string devID;
  bool hashed = false;
};

// "revoke_all_tokens_event".
struct RevokeAllTokenArgs {
  std::string tokenTypeHint;
  std::string orgID;
  std::string apiID;
  std::string clientId;
  std::string clientSecret;  // the secret the caller proved; only the gateways ever see it
  std::string devID;
  OAuthClientTokens tokens;  // the client's tokens on that API before the revocation
};

}  // namespace orv::dashboard::gatewaylink
