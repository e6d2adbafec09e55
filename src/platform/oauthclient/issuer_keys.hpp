#pragma once
// The signing keys of OpenID Connect issuers, kept by issuer for the whole process. An
// issuer's discovery document ("<issuer>/.well-known/openid-configuration", whose "issuer"
// must be the issuer asked for) names its key set. An issuer's keys are fetched when none are
// kept, when a token names a kid they lack, and when a kept key failed a signature; but at most
// once per kIssuerRefreshInterval, with connect and call time limits, so that neither unknown
// kids nor bad signatures nor a failing provider cause a fetch per request. A failed fetch
// leaves the kept keys in place; nothing a token does drops them.
//
//   auto key = IssuerSigningKey(issuer, kid, /*may_fetch=*/false);  // never waits
//   if (!key) ... a fetch is due: ask again where waiting is allowed
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/oauthclient/jws.hpp"
#include "platform/oauthclient/openid_errors.hpp"

namespace orv::platform::oauthclient {

inline constexpr std::chrono::seconds kIssuerRefreshInterval{60};
// The one well-known provider whose tokens carry their issuer as a bare host name.
inline constexpr std::string_view kSchemelessIssuerHost = "accounts.google.com";

// The issuer's key named `kid`, or its first key when `kid` is empty. Errors: the failed
// fetch's (codes 11 to 15 and 17) while no keys are kept, else code 18. With `may_fetch`
// false, none when the answer needs a fetch.
std::optional<Validated<KeyRef>> IssuerSigningKey(const std::string& issuer,
                                                  const std::string& kid, bool may_fetch);

// After a kept key of the issuer failed a signature: fetches its keys again unless that was
// done within kIssuerRefreshInterval. True when a new set was stored, so that a retry may
// find a new key. With `may_fetch` false, none when a fetch is due.
std::optional<bool> RenewIssuerKeys(const std::string& issuer, bool may_fetch);

// The discovery URL of an issuer: a trailing "/" dropped, "/.well-known/openid-configuration"
// appended, "https://" put in front of a well-known provider named by its bare host name.
std::string DiscoveryUrlOf(const std::string& issuer);

// Forgets every kept key and fetch time (tests).
void ClearIssuerKeys();
// Forgets when each issuer was fetched, keeping its keys, as if kIssuerRefreshInterval had
// passed (tests).
void ForgetIssuerFetchTimes();

}  // namespace orv::platform::oauthclient
