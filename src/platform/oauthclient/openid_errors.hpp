#pragma once
// The failures of OpenID Connect ID-token validation, each with its code, message and the HTTP
// status it stands for.
#include <cstdint>
#include <expected>
#include <string>

namespace orv::platform::oauthclient {

enum class ValidationCode : std::uint32_t {
  kHeaderMissing = 0,
  kHeaderFormat = 1,
  kHeaderScheme = 2,
  kTokenInvalid = 3,
  kTokenUnknownFailure = 4,
  kAudienceType = 5,
  kAudienceEmpty = 6,
  kAudienceUnmatched = 7,
  kIssuerType = 8,
  kIssuerEmpty = 9,
  kIssuerUnknown = 10,
  kDiscoveryUnreachable = 11,
  kDiscoveryUndecodable = 12,
  kKeySetUnreachable = 13,
  kKeySetUndecodable = 14,
  kKeySetEmpty = 15,
  kKeyUnusable = 17,
  kKidUnknown = 18,
  kSubjectType = 19,
  kSubjectEmpty = 20,
  kNoToken = 22,
};

struct ValidationError {
  ValidationCode code;
  std::string message;
  int http_status = 401;
  // "Validation error. " followed by the message.
  std::string Text() const { return "Validation error. " + message; }
};

template <class T>
using Validated = std::expected<T, ValidationError>;

inline std::unexpected<ValidationError> Invalid(ValidationCode code, std::string message,
                                                int http_status = 401) {
  return std::unexpected(ValidationError{code, std::move(message), http_status});
}

}  // namespace orv::platform::oauthclient
