#pragma once
// SAML 2.0 metadata: the identity provider's document (its entity id, single-sign-on
// locations and signing certificates) and the service provider's own.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::saml {

inline constexpr std::string_view kRedirectBinding =
    "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect";
inline constexpr std::string_view kPostBinding = "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST";

inline constexpr std::size_t kMaxMetadataSize = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kMetadataConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kMetadataTimeout{15000};

struct Endpoint {
  std::string binding;
  std::string location;
};

struct IdPMetadata {
  std::string entity_id;
  std::vector<Endpoint> single_sign_on;
  std::vector<std::string> signing_certificates_der;

  // The location for the binding, empty when the IdP offers none.
  std::string SingleSignOnLocation(std::string_view binding) const;
};

// The first IDPSSODescriptor of an EntityDescriptor (or of the first entity of an
// EntitiesDescriptor that has one).
Result<IdPMetadata> ParseIdPMetadata(std::string_view xml);
// GET of the document (http or https only, with time limits) and its parse.
Result<IdPMetadata> FetchIdPMetadata(const std::string& url);

struct SPMetadataInput {
  std::string entity_id;
  std::string certificate_der;
  std::string acs_url;
  std::string slo_url;
};
// The SP's EntityDescriptor, indented by two spaces.
std::string RenderSPMetadata(const SPMetadataInput& sp);

}  // namespace orv::platform::saml
