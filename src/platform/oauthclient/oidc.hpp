#pragma once
// OpenID Connect from the relying party's side: the discovery document (kept a few minutes
// per URL) and the ID token's checks: signature against the provider's JWKS, issuer,
// audience, expiry and nonce.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/errors/error.hpp"

namespace orv::platform::oauthclient {

inline constexpr std::chrono::minutes kDiscoveryLifetime{5};
// Clock difference allowed between this server and the provider.
inline constexpr std::chrono::seconds kClockLeeway{60};

struct Discovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;  // may be empty
  std::string jwks_uri;
};

// The discovery document at `url` exactly as given; fetched again once it is older than
// kDiscoveryLifetime. No lock is held while fetching.
Result<Discovery> Discover(const std::string& url);

struct IDTokenExpectations {
  std::string issuer;
  std::string client_id;
  std::string nonce;  // checked when not empty
  std::string jwks_uri;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// The token's claims once its signature (RS/PS/ES algorithms only; never "none" or HMAC),
// "iss", "aud" (and "azp" with several audiences), "exp" and "nonce" hold.
Result<nlohmann::json> VerifyIDToken(const std::string& id_token, const IDTokenExpectations& want);

// Forgets every kept discovery document and key set.
void ClearDiscoveryCache();

}  // namespace orv::platform::oauthclient
