/*
 * Authenticates a request by its token. ProcessRequest finds the key, strips the bearer prefix,
 * looks up the session, binds it and lastly checks the request signature. Work that could wait is
 * reported as WouldBlock before a session is bound or a failure is counted, so the step can be run
 * again on a worker.
 */
#include "gatewaylib/middleware/keyauth/auth_key.hpp"

#include "gatewaylib/certs/certificate.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/middleware/raw_key_session.hpp"
#include "gatewaylib/middleware/keyauth/request_signature.hpp"
#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/middleware/variables.hpp"
#include "gatewaylib/apispec/url_status.hpp"

namespace orv::gatewaylib::middleware::keyauth {
namespace {

log::Entry StepLog(const Exchange& x, std::string_view key) {
  return RequestLogEntry(log::Get().WithField("mw", "AuthKey"), x.request,
                         x.context.Facts().ClientAddress(x.request), key);
}

}  // namespace

std::string_view StripBearer(std::string_view key) {
  // More than 6 characters means at least the 7 of the prefix, so substr(7) stays in range.
  if (key.size() > 6 && StartsWithNoCase(key, "BEARER ")) {
    return key.substr(7);
  }
  return key;
}

Outcome AuthKey::ProcessRequest(Exchange& x, const Json&) {
  if (x.context.Facts().ListIgnored()) return Outcome::Next();
  const auto& definition = *x.api.definition();
  const apidef::AuthConfig& auth = AuthConfigOf(definition, "authToken");
  std::string key = AuthTokenOf(auth, x.request);
  // The certificate stands in only when no token was sent. Its key is derived from the
  // organisation and the SHA-256 of the first peer certificate, so the list must not be empty.
  if (auth.UseCertificate && key.empty() && x.request.tls &&
      !x.request.peer_certificates_der.empty()) {
    key = session::GenerateToken(definition.OrgID,
                                 certs::HexSHA256(x.request.peer_certificates_der.front()));
  }
  if (key.empty()) {
    StepLog(x, "").Info("Attempted access with malformed header, no auth header found.");
    return FailWithOrvError("auth.auth_field_missing");
  }
  if (std::string_view stripped = StripBearer(key); stripped.size() != key.size()) {
    // The view points into key, so it is copied to a new string before key is replaced.
    key = std::string(stripped);
  }

  // A signature secret kept in Vault or Consul waits on that service: off the I/O thread.
  if (!x.may_block && definition.Auth.ValidateSignature &&
      ReadsSecretStores(definition.Auth.Signature.Secret)) {
    return Outcome::WouldBlock();
  }
  auto found = FindBearerKeySession(x, key);
  if (found.outcome == session::KeyLookup::kWouldBlock) return Outcome::WouldBlock();
  if (found.outcome != session::KeyLookup::kFound) {
    StepLog(x, key).Info("Attempted access with non-existent key.");
    KeyRefused(x, key);
    return FailWithOrvError("auth.key_not_found");
  }

  const auto& base = definition.BaseIdentityProvidedBy;
  if (auto failed = BindFoundSession(x, found, key, apidef::kAuthToken)) return *failed;
  // The token becomes a context variable only when this step provides the base identity, or none
  // is named.
  if ((base.empty() || base == apidef::kAuthToken) && definition.EnableContextVars) {
    x.context.Data()["token"] = key;
  }
  if (auto refused = CheckRequestSignature(x, key)) return *refused;
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::keyauth
