#pragma once
// The service provider's check of a SAML response posted to its assertion consumer service:
// a signature by the IdP over the response or the assertion (read from the signed element
// alone), the pending request it answers, destination, audience and time window.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/saml/metadata.hpp"

namespace orv::platform::saml {

// The most of a posted SAMLResponse (base64 text) that is read.
inline constexpr std::size_t kMaxResponseSize = std::size_t{256} << 10;
inline constexpr std::chrono::seconds kAllowedClockSkew{90};

struct ResponseExpectations {
  std::string sp_entity_id;
  std::string acs_url;
  const IdPMetadata* idp = nullptr;
  std::vector<std::string> request_ids;  // the pending requests; an unsolicited response fails
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

struct SamlAttribute {
  std::string name;
  std::vector<std::string> values;
};

struct Assertion {
  std::string id;  // the assertion's ID: one signed assertion signs in once
  std::string name_id;
  std::vector<SamlAttribute> attributes;  // in document order
  // The earliest NotOnOrAfter of the conditions and of the confirmation that was accepted,
  // when either has one: the assertion is accepted until then (plus kAllowedClockSkew).
  std::optional<std::chrono::system_clock::time_point> not_on_or_after;
};

// The assertion of a valid response; kPermissionDenied (or kInvalidArgument for text that is
// no response) with the reason otherwise.
Result<Assertion> ParseResponse(std::string_view saml_response_base64,
                                const ResponseExpectations& want);

}  // namespace orv::platform::saml
