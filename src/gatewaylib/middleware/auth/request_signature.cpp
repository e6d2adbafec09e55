/*
 * Decides whether a request's signature lets it go on after its key is known. An empty result
 * means "go on", either because the API asks for no signature or because the signature holds; an
 * Outcome ends the request. Faults in the API's settings answer 500, while faults in what the
 * caller sent get the API's own refusal text and code.
 */
#include "gatewaylib/middleware/auth/request_signature.hpp"

#include <array>
#include <string_view>

#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/middleware/auth/signature_validator.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::auth {
namespace {

// The prefixes of the variables a signature secret may name (secret stores, context data,
// session meta data).
constexpr std::array<std::string_view, 6> kSecretVariablePrefixes = {
    "$secret_conf.", "$secret_env.", "$secret_vault.", "$secret_consul.", "$orv_context.",
    "$orv_meta."};

// Looks for the prefixes anywhere in the secret, not just at its start: "abc$orv_meta.x" counts as
// naming a variable.
bool NamesSecretVariables(std::string_view secret) {
  for (auto prefix : kSecretVariablePrefixes) {
    if (secret.find(prefix) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Needs an API that has a definition, as it is read without a check.
std::optional<Outcome> CheckRequestSignature(const Exchange& x, const std::string& key) {
  const auto& auth = x.api.definition()->Auth;
  if (!auth.ValidateSignature) return std::nullopt;
  const auto& settings = auth.Signature;
  auto logger = log::Get().WithField("mw", "AuthKey").WithField("key", config::ObfuscateKey(key));
  // Built once so that each refusal looks the same to the caller and only the log tells the
  // reason; an empty message or a code of 0 falls back to the default text and 401.
  const Outcome refused = Outcome::Failed(
      settings.ErrorMessage.empty() ? "Request signature verification failed"
                                    : settings.ErrorMessage,
      settings.ErrorCode == 0 ? 401 : settings.ErrorCode);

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
  // Checking against the variable's name would accept signatures made with that name, which
  // is no secret.
  if (NamesSecretVariables(settings.Secret)) {
    logger.Error("Request signature secret names variables, which this gateway does not expand");
    return Outcome::Failed("internal server error", 500);
  }
  if (settings.Secret.empty()) {
    logger.Info("Request signature secret not found or empty");
    return refused;
  }
  if (auto valid = validator->Validate(signature, key, settings.Secret, settings.AllowedClockSkew);
      !valid) {
    logger.WithError(valid.error().message).Info("Request signature validation failed");
    return refused;
  }
  return std::nullopt;
}

}  // namespace orv::gatewaylib::middleware::auth
