/*
 * Reads the handler's JSON configuration into typed settings, checking each member's type before
 * taking its value. Sections are read in turn and the first failure ends the reading, so a caller
 * gets either complete settings or an error, never a partly filled result.
 */
#include "identitybroker/quelp/identity-handlers/identity_settings.hpp"

#include <cmath>

namespace orv::identitybroker::identityhandlers {
namespace {

// Treats a JSON null like a missing member, so an explicit null leaves the default in place.
// `object` must already be known to be an object and must outlive the pointer.
const record::Json* Member(const record::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Error WrongType(std::string_view where, std::string_view want) {
  return Error("identity handler setting " + std::string(where) + " must be " + std::string(want),
               ErrorKind::kInvalidArgument);
}

}  // namespace

Result<IdentitySettings> ReadIdentitySettings(const record::Json& config, orv::log::Entry* log) {
  IdentitySettings settings;
  if (config.is_null()) return settings;
  if (!config.is_object()) return std::unexpected(WrongType("IdentityHandlerConfig", "an object"));

  if (const auto* cred = Member(config, "DashboardCredential")) {
    if (!cred->is_string()) return std::unexpected(WrongType("DashboardCredential", "a string"));
    settings.DashboardCredential = cred->get<std::string>();
  }
  if (const auto* disable = Member(config, "DisableOneTokenPerAPI")) {
    if (!disable->is_boolean())
      return std::unexpected(WrongType("DisableOneTokenPerAPI", "a boolean"));
    settings.DisableOneTokenPerAPI = disable->get<bool>();
  }
  // The section's presence alone triggers the note; a null section then leaves the OAuth settings
  // at their defaults.
  if (config.contains("OAuth")) {
    if (log) log->Debug("Found Oauth configuration, loading...");
    const record::Json& oauth = config["OAuth"];
    if (!oauth.is_null()) {
      if (!oauth.is_object()) return std::unexpected(WrongType("OAuth", "an object"));
      if (auto read = record::FromJsonValue(oauth, settings.OAuth); !read) {
        return std::unexpected(read.error());
      }
    }
  }
  if (config.contains("TokenAuth")) {
    const record::Json& token = config["TokenAuth"];
    // A "TokenAuth" that is null or no object ends up with the same error as one without
    // "BaseAPIID", unlike a null "OAuth", which is accepted.
    const record::Json* base = token.is_object() ? Member(token, "BaseAPIID") : nullptr;
    if (!base) {
      if (log) log->Error("Base API is empty!");
      return Fail(std::string(kBaseAPIEmpty), ErrorKind::kInvalidArgument);
    }
    if (!base->is_string()) return std::unexpected(WrongType("TokenAuth.BaseAPIID", "a string"));
    settings.Token.BaseAPIID = base->get<std::string>();
    if (const auto* expires = Member(token, "Expires")) {
      if (!expires->is_number()) return std::unexpected(WrongType("TokenAuth.Expires", "a number"));
      // Read as a double so that whole and fractional numbers both work; the fraction is dropped
      // toward zero, 90.7 becoming 90.
      settings.Token.Expires = static_cast<std::int64_t>(std::trunc(expires->get<double>()));
    } else {
      if (log) log->Warning("No expiry found - defaulting to 3600 seconds");
      // Applies within a "TokenAuth" section whose "Expires" is missing or null; without the
      // section the field stays 0.
      settings.Token.Expires = kDefaultTokenLifetime;
    }
  }
  return settings;
}

}  // namespace orv::identitybroker::identityhandlers
