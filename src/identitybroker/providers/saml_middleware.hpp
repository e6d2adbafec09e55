#pragma once
// The SAML service provider of one broker profile: its key and certificate, its URLs, the
// IdP's metadata and the pending-request tracker. Kept per profile id, built at the profile's
// first use and again when its shared settings change; a build that fails is not kept.
#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identitybroker/providerkinds/saml_home.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"
#include "platform/saml/metadata.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view SAMLLogTag = "SAML AUTH";

// How long the browser keeps a pending request (and an IdP may take to answer).
inline constexpr std::chrono::seconds kSAMLRequestLifetime{90};
inline constexpr std::string_view kSAMLCookiePrefix = "saml_";

struct SAMLConfig {
  std::string IDPMetadataURL;
  std::string CertLocation;
  std::string SAMLBaseURL;
  bool ForceAuthentication = false;
  std::string SAMLBinding;
  std::string SAMLEmailClaim;
  std::string SAMLForenameClaim;
  std::string SAMLSurnameClaim;
  std::string FailureRedirect;
};
ORV_RECORD(SAMLConfig, (IDPMetadataURL, "IDPMetadataURL"), (CertLocation, "CertLocation"),
           (SAMLBaseURL, "SAMLBaseURL"), (ForceAuthentication, "ForceAuthentication"),
           (SAMLBinding, "SAMLBinding"), (SAMLEmailClaim, "SAMLEmailClaim"),
           (SAMLForenameClaim, "SAMLForenameClaim"), (SAMLSurnameClaim, "SAMLSurnameClaim"),
           (FailureRedirect, "FailureRedirect"));

struct PendingRequest {
  std::string id;
  std::string uri;
};

class SAMLMiddleware {
 public:
  std::string entity_id;  // the metadata URL
  std::string metadata_url;
  std::string acs_url;
  std::string acs_path;
  std::string slo_url;
  bool force_authn = false;
  std::string binding;
  platform::saml::IdPMetadata idp;
  std::shared_ptr<EVP_PKEY> key;
  std::string certificate_der;
  std::string settings_fingerprint;

  // Sets the cookie "saml_<relay state>" holding the request id and URL, signed with the SP
  // key; the relay state.
  std::string TrackRequest(platform::http::Response& w, const PendingRequest& request) const;
  // The requests whose cookies this browser sends back, signed by this SP and not expired.
  std::vector<PendingRequest> PendingRequests(const platform::http::Request& r) const;
};

// CertLocation resolved inside the home directory, or why it is refused.
Result<std::string> ResolveCertLocation(std::string_view location);

// `relative` resolved against `base` as RFC 3986 does for a path without "/" at its start.
std::string ResolveAgainstBase(std::string_view base, std::string_view relative);

// The profile's middleware, built (or rebuilt after a change) as needed.
Result<std::shared_ptr<const SAMLMiddleware>> MiddlewareForProfile(const std::string& profile_id,
                                                                   const SAMLConfig& config);
// The middleware kept for the profile, if any.
std::shared_ptr<const SAMLMiddleware> KeptMiddleware(const std::string& profile_id);
// Drops every kept middleware.
void ForgetSAMLMiddlewares();

}  // namespace orv::identitybroker::providers
