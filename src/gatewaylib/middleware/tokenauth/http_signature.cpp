/*
 * Authenticates a request by the signature in its credential, made with an HMAC secret or an RSA
 * key. The credential's fields name the key, the algorithm and the signed headers; from these the
 * signed text is rebuilt, the key's session is looked up, and the signature is checked against
 * that session's secret or certificate. The session is bound to the request only at the end, so a
 * refusal or a WouldBlock on the way leaves none bound.
 */
#include "gatewaylib/middleware/tokenauth/http_signature.hpp"

#include <algorithm>
#include <chrono>

#include "gatewaylib/middleware/tokenauth/http_signature_fields.hpp"
#include "gatewaylib/middleware/tokenauth/http_signature_string.hpp"
#include "gatewaylib/middleware/raw_key_session.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/apispec/url_status.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

// Gives the same 400 for a missing credential, an unknown key and a wrong signature; the callers
// log the particular reason first.
Outcome AuthorizationError(const Exchange& x) {
  log::Get().Info("Authorization field missing or malformed");
  KeyRefused(x, GetAuthToken(*x.api.definition(), "hmac", x.request).first);
  return Outcome::Failed("Authorization field missing, malformed or invalid", 400);
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The key's session when it may sign requests (never one derived from a token's claims).
Result<std::shared_ptr<const user::SessionState>> SigningSession(session::KeyLookup& found,
                                                                 bool rsa) {
  // Every outcome but kFound ends as "not found", so the caller must deal with kWouldBlock before
  // calling.
  if (found.outcome != session::KeyLookup::kFound) {
    return Fail("Key ID does not exist", ErrorKind::kNotFound);
  }
  const user::SessionState& session = *found.session;
  // RSA needs a certificate id and EnableHTTPSignatureValidation; HMAC needs a secret and either
  // flag. A session with a secret and only HMACEnabled can therefore sign with HMAC but not with
  // RSA.
  const bool usable = rsa ? !session.RSACertificateId.empty() &&
                                session.EnableHTTPSignatureValidation
                          : !session.HmacSecret.empty() &&
                                (session.HMACEnabled || session.EnableHTTPSignatureValidation);
  if (!usable) {
    log::Get().Info(rsa ? "API Requires RSA signature, session missing RSA Certificate Id or RSA "
                          "not enabled for key"
                        : "API Requires HMAC signature, session missing HMACSecret or HMAC not "
                          "enabled for key");
    return Fail("This key ID is invalid", ErrorKind::kPermissionDenied);
  }
  // Empties found.session; the caller still reads found.recreated, which this leaves alone.
  return std::move(found.session);
}

}  // namespace

Outcome HTTPSignatureValidationMiddleware::ProcessRequest(Exchange& x, const Json&) {
  if (x.context.Facts().ListIgnored()) return Outcome::Next();
  const auto& d = *x.api.definition();
  const std::string credential = GetAuthToken(d, "hmac", x.request).first;
  if (credential.empty()) return AuthorizationError(x);
  auto fields = GetFieldValues(StripSignature(credential));
  if (!fields) {
    log::Get().WithError(fields.error().message).Error("Field extraction failed");
    return AuthorizationError(x);
  }
  const std::string signing_string = SignatureString(x.request, fields->Headers, x.request.path);
  // An empty list allows any algorithm name; otherwise the name must match an entry exactly.
  if (!d.HmacAllowedAlgorithms.empty() &&
      std::find(d.HmacAllowedAlgorithms.begin(), d.HmacAllowedAlgorithms.end(),
                fields->Algorthm) == d.HmacAllowedAlgorithms.end()) {
    log::Get().WithField("algorithm", fields->Algorthm).Error("Algorithm not supported");
    return AuthorizationError(x);
  }
  const bool rsa = fields->Algorthm.starts_with("rsa");
  // The certificate store is read on a worker.
  if (rsa && !x.may_block) return Outcome::WouldBlock();
  // The lookup gets a copy, so the failure log names the key ID as the request gave it.
  std::string key_id = fields->KeyID;
  auto found = FindRawKeySession(x, key_id);
  if (found.outcome == session::KeyLookup::kWouldBlock) return Outcome::WouldBlock();
  auto session = SigningSession(found, rsa);
  if (!session) {
    log::Get().WithError(session.error().message).WithField("keyID", fields->KeyID)
        .Error(rsa ? "Failed to fetch session/public key" : "No HMAC secret for this key");
    return AuthorizationError(x);
  }
  std::shared_ptr<EVP_PKEY> public_key;
  if (rsa) {
    public_key = public_keys_ ? public_keys_((*session)->RSACertificateId) : nullptr;
    if (!public_key) {
      log::Get().Error("Certificate not found");
      return Outcome::Failed("Certificate not found", 500);
    }
    // A certificate can hold another kind of key, such as an elliptic-curve one, which cannot
    // check an RSA signature.
    if (!EVP_PKEY_is_a(public_key.get(), "RSA")) {
      log::Get().Error("Certificate doesn't contain RSA Public key");
      return Outcome::Failed("Certificate doesn't contain RSA Public key", 500);
    }
  }
  // A failed RSA check comes back as false, so it still reaches the retry below; an HMAC that
  // cannot be computed comes back as an error and ends the request at once.
  auto verify = [&](const std::string& signature) -> Result<bool> {
    if (rsa) {
      auto ok = ValidateRsaEncodedSignature(signing_string, public_key.get(), signature);
      if (!ok) log::Get().WithError(ok.error().message).Error("Signature validation failed.");
      return ok.has_value();
    }
    auto expected = HmacEncodedSignature(signing_string, (*session)->HmacSecret, fields->Algorthm);
    if (!expected) return std::unexpected(expected.error());
    // The comparison time does not reveal how much of the signature matched.
    return secure::ConstantTimeEquals(*expected, signature);
  };
  auto valid = verify(fields->Signature);
  if (!valid) {
    log::Get().WithField("error", valid.error().message).Error("Failed to validate signature");
    return AuthorizationError(x);
  }
  if (!*valid) {
    bool lower_case = false;
    // The signature is compared in its percent-encoded form, where "%2b" and "%2B" differ as text
    // though they mean the same byte. Only a signature with lower-case escapes gets this second
    // try.
    const std::string upper = UpperCaseEscapes(fields->Signature, lower_case);
    if (lower_case) {
      log::Get().Debug("--- Detected lower case encoding! ---");
      auto again = verify(upper);
      valid = again && *again;
    }
  }
  if (!*valid) {
    log::Get().WithField("got", fields->Signature).Error("Signature string does not match!");
    return AuthorizationError(x);
  }
  // Even a matching signature is refused when the request's date is too far from now.
  if (!CheckClockSkew(GetDateHeader(x.request).second, d.HmacAllowedClockSkew, NowMs())) {
    log::Get().Error("Clock skew outside of acceptable bounds");
    return AuthorizationError(x);
  }
  // When another method provides the identity, the signature must still pass but no session is set
  // here.
  if (d.BaseIdentityProvidedBy.empty() || d.BaseIdentityProvidedBy == "hmac_key") {
    // Hands the session over, so `verify`, which reads it by reference, must not be called after
    // this.
    if (auto bound = x.context.SetSession(std::move(*session),
                                          key_id, found.recreated);
        !bound) {
      return Outcome::Failed(bound.error().message, 500);
    }
    if (d.EnableContextVars) x.context.Data()["token"] = key_id;
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::tokenauth
