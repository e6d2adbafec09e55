/*
 * Defines plain data records without behaviour, each followed by an ORV_RECORD list that ties its
 * fields to their external names. Larger records hold smaller ones by value or in nullable lists,
 * so a default-made record is complete, with false, zero, empty or null throughout. Nothing here
 * checks values or how fields combine.
 */
#pragma once
// How callers of an API authenticate, and how requests sent upstream are signed.
#include <cstdint>
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::gatewaylib::apidef {

using record::NullableList;
using record::NullableMap;

// The method whose identity the session takes when several are on (base_identity_provided_by).
using AuthTypeEnum = std::string;
// AuthTypeEnum is an ordinary string, so the compiler does not limit it to these values, and a
// misspelled method still compiles.
inline constexpr const char* kAuthToken = "auth_token";
inline constexpr const char* kHMACKey = "hmac_key";
inline constexpr const char* kBasicAuthUser = "basic_auth_user";
inline constexpr const char* kJWTClaim = "jwt_claim";
inline constexpr const char* kOIDCUser = "oidc_user";
inline constexpr const char* kOAuthKey = "oauth_key";

// Nested by value in AuthConfig, so it is written out with its zero and empty defaults even when
// no signature was configured.
struct SignatureConfig {
  std::string Algorithm;
  std::string Header;
  std::string Secret;
  std::int64_t AllowedClockSkew = 0;
  int ErrorCode = 0;
  std::string ErrorMessage;
};
ORV_RECORD(SignatureConfig, (Algorithm, "algorithm"), (Header, "header"), (Secret, "secret"),
           (AllowedClockSkew, "allowed_clock_skew"), (ErrorCode, "error_code"),
           (ErrorMessage, "error_message"));

struct AuthConfig {
  bool UseParam = false;
  std::string ParamName;
  bool UseCookie = false;
  std::string CookieName;
  // Being empty has an effect in storage: EncodeForDB then replaces the whole definition-level
  // Auth with the "authToken" entry, or with defaults if there is none.
  std::string AuthHeaderName;
  bool UseCertificate = false;
  bool ValidateSignature = false;
  SignatureConfig Signature;
};
ORV_RECORD(AuthConfig, (UseParam, "use_param"), (ParamName, "param_name"),
           (UseCookie, "use_cookie"), (CookieName, "cookie_name"),
           (AuthHeaderName, "auth_header_name"), (UseCertificate, "use_certificate"),
           (ValidateSignature, "validate_signature"), (Signature, "signature"));

struct OIDProviderConfig {
  std::string Issuer;
  NullableMap<std::string> ClientIDs;  // client id to policy reference
};
ORV_RECORD(OIDProviderConfig, (Issuer, "issuer"), (ClientIDs, "client_ids"));

struct OpenIDOptions {
  // Null until set, which is distinct from a list that was set and is empty.
  NullableList<OIDProviderConfig> Providers;
  bool SegregateByClient = false;
};
ORV_RECORD(OpenIDOptions, (Providers, "providers"), (SegregateByClient, "segregate_by_client"));

struct OAuth2Meta {
  NullableList<std::string> AllowedAccessTypes;     // "authorization_code", "refresh_token", ...
  NullableList<std::string> AllowedAuthorizeTypes;  // "code", "token"
  std::string AuthorizeLoginRedirect;
};
// The external name of AuthorizeLoginRedirect is shorter than the field name, so it cannot be
// derived from the field.
ORV_RECORD(OAuth2Meta, (AllowedAccessTypes, "allowed_access_types"),
           (AllowedAuthorizeTypes, "allowed_authorize_types"),
           (AuthorizeLoginRedirect, "auth_login_redirect"));

struct BasicAuthMeta {
  bool DisableCaching = false;
  int CacheTTL = 0;
  bool ExtractFromBody = false;
  std::string BodyUserRegexp;
  std::string BodyPasswordRegexp;
};
ORV_RECORD(BasicAuthMeta, (DisableCaching, "disable_caching"), (CacheTTL, "cache_ttl"),
           (ExtractFromBody, "extract_from_body"), (BodyUserRegexp, "body_user_regexp"),
           (BodyPasswordRegexp, "body_password_regexp"));

// Separate from SignatureConfig, which belongs to an authentication method; the two have their own
// secret and algorithm, and setting one does not affect the other.
struct RequestSigningMeta {
  bool IsEnabled = false;
  std::string Secret;
  std::string KeyId;
  std::string Algorithm;
  NullableList<std::string> HeaderList;
  std::string CertificateId;
  std::string SignatureHeader;
};
ORV_RECORD(RequestSigningMeta, (IsEnabled, "is_enabled"), (Secret, "secret"), (KeyId, "key_id"),
           (Algorithm, "algorithm"), (HeaderList, "header_list"), (CertificateId, "certificate_id"),
           (SignatureHeader, "signature_header"));

}  // namespace orv::gatewaylib::apidef
