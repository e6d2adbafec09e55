/*
 * Resolves an API's signature settings against one request and hands the result to
 * SignatureValidator, turning each failure into the answer the client gets.
 */
#include "gatewaylib/middleware/keyauth/request_signature.hpp"

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/middleware/keyauth/signature_validator.hpp"
#include "gatewaylib/middleware/variables.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::keyauth {

std::optional<Outcome> CheckRequestSignature(const Exchange& x, const std::string& key) {
  const auto& auth = x.api.definition()->Auth;
  if (!auth.ValidateSignature) return std::nullopt;
  const auto& settings = auth.Signature;
  auto logger = log::Get().WithField("mw", "AuthKey").WithField("key", config::ObfuscateKey(key));
  // Prepared once so that a missing header, an empty secret and a wrong digest get the same
  // answer; only the log tells them apart. An error code of 0 means unset and becomes 401.
  const Outcome refused = Outcome::Failed(
      settings.ErrorMessage.empty() ? "Request signature verification failed"
                                    : settings.ErrorMessage,
      settings.ErrorCode == 0 ? 401 : settings.ErrorCode);

  // Checked before the header, so an unknown algorithm gives 500 even when the request carries no
  // signature.
  auto validator = SignatureValidator::ForHasher(settings.Algorithm);
  if (!validator) {
    logger.WithError(validator.error().message).Info("Invalid signature verification algorithm");
    return Outcome::Failed("internal server error", 500);
  }
  const std::string signature(x.request.headers.Get(settings.Header));
  if (signature.empty()) {
    logger.Info("Request signature header not found or empty");
    return refused;
  }
  // The secret may draw on the meta data of the key's session, so that session must be bound
  // before this runs.
  const std::string secret = ReplaceOrvVariables(settings.Secret, RequestVariables(x), false);
  // Covers a variable without a value too. Going on would accept a digest of key and time alone,
  // which proves nothing beyond holding the key.
  if (secret.empty()) {
    logger.Info("Request signature secret not found or empty");
    return refused;
  }
  if (auto valid = validator->Validate(signature, key, secret, settings.AllowedClockSkew);
      !valid) {
    logger.WithError(valid.error().message).Info("Request signature validation failed");
    return refused;
  }
  return std::nullopt;
}

}  // namespace orv::gatewaylib::middleware::keyauth
