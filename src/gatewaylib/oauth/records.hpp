#pragma once
// The OAuth records the gateway stores: its client record, the authorisation codes and access
// grants of its OAuth server (JSON members named as their fields, the client in the gateway's
// client form), and the entries of a client's token list.
#include <cstdint>
#include <optional>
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

// A stored authorisation code ("oauth-authorize." + code). A client written by another
// engine ("Id", "Secret", "RedirectUri") reads into the same fields: names are matched without
// regard to letter case.
struct AuthorizeData {
  std::optional<OAuthClient> Client;
  std::string Code;
  std::int32_t ExpiresIn = 0;
  std::string Scope;
  std::string RedirectUri;
  std::string State;
  record::Time CreatedAt;
  record::Json UserData;  // a text: the key rules of the authorise-client call

  // Whether CreatedAt + ExpiresIn lies before now.
  bool IsExpired() const;
};
ORV_RECORD(AuthorizeData, (Client, "Client", OmitEmpty()), (Code, "Code"), (ExpiresIn, "ExpiresIn"),
           (Scope, "Scope"), (RedirectUri, "RedirectUri"), (State, "State"),
           (CreatedAt, "CreatedAt"), (UserData, "UserData", OmitEmpty()));

// A stored access grant ("oauth-access." + HashKey(token), and "oauth-refresh." + refresh
// token). A grant made by a refresh carries the one it replaced whole (AccessData), which
// carries its own: the chain of grants.
struct AccessData {
  std::optional<OAuthClient> Client;
  std::optional<oauth::AuthorizeData> AuthorizeData;
  record::Json AccessData;  // the grant this one replaced, as stored
  std::string AccessToken;
  std::string RefreshToken;
  std::int32_t ExpiresIn = 0;
  std::string Scope;
  std::string RedirectUri;
  record::Time CreatedAt;
  record::Json UserData;  // a text: the key session the token is given

  bool IsExpired() const;
  // CreatedAt in Unix seconds + ExpiresIn.
  std::int64_t ExpireAtUnix() const;
  // The client's id, empty without a client.
  const std::string& ClientId() const;
};
ORV_RECORD(AccessData, (Client, "Client", OmitEmpty()),
           (AuthorizeData, "AuthorizeData", OmitEmpty()), (AccessData, "AccessData", OmitEmpty()),
           (AccessToken, "AccessToken"), (RefreshToken, "RefreshToken"), (ExpiresIn, "ExpiresIn"),
           (Scope, "Scope"), (RedirectUri, "RedirectUri"), (CreatedAt, "CreatedAt"),
           (UserData, "UserData", OmitEmpty()));

// The user data of a record as text (empty when it is not a text).
std::string UserDataText(const record::Json& user_data);

// One entry of a client's token list: the token (its digest with hash_keys on) and when it
// expires.
struct OAuthClientToken {
  std::string Token;
  std::int64_t Expires = 0;
};
ORV_RECORD(OAuthClientToken, (Token, "code"), (Expires, "expires"));

}  // namespace orv::gatewaylib::oauth
