/*
 * Shapes what profile handlers send out and store. SecretPlaces lists the secrets present in a
 * profile as JSON pointers into a joint tree, with the identity settings under "/I" and the
 * provider settings under "/P". ShownProfile writes the mask at those places, and
 * KeepStoredSecrets undoes it on the way in by finding the mask in an update and putting the
 * stored value back. Both work on copies of the settings and move the trees out at the end.
 */
#include "dashboard/sso/api/oib_replies.hpp"

#include <vector>

#include "dashboard/access/audit_log.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::dashboard::sso::api {
namespace quelp = identitybroker::quelp;
using record::Json;
namespace {

constexpr std::string_view kDashboardCredential = "DashboardCredential";

// The secrets' places: in the identity settings, the dashboard credential and the OAuth client
// secret; in the provider settings, the directory's admin password and each provider's secret.
std::vector<Json::json_pointer> SecretPlaces(const Json& identity, const Json& provider,
                                             bool with_credential) {
  std::vector<Json::json_pointer> places;
  const Json::json_pointer identity_root("/I"), provider_root("/P");
  // Lists a place only if it exists, since writing through a pointer to a missing key would create
  // it and a reply would show a secret that the profile does not have.
  auto add_if_present = [&places](const Json& root, const Json::json_pointer& place,
                                  const Json::json_pointer& head) {
    if (root.contains(place)) places.push_back(head / place);
  };
  if (identity.is_object()) {
    // Left out for updates, where the credential follows its own rule and is not compared with the
    // mask.
    if (with_credential) {
      add_if_present(identity, Json::json_pointer("/DashboardCredential"), identity_root);
    }
    add_if_present(identity, Json::json_pointer("/OAuth/Secret"), identity_root);
  }
  if (provider.is_object()) {
    add_if_present(provider, Json::json_pointer("/LDAPAdminPassword"), provider_root);
    auto providers = provider.find("UseProviders");
    // The settings are free-form JSON, so the type is tested before indexing. The second
    // provider's secret becomes "/P/UseProviders/1/Secret".
    if (providers != provider.end() && providers->is_array()) {
      for (std::size_t i = 0; i < providers->size(); ++i) {
        add_if_present(provider, Json::json_pointer("/UseProviders") / i / "Secret",
                       provider_root);
      }
    }
  }
  return places;
}

// The two settings trees of a profile under "/I" and "/P", as SecretPlaces names them.
Json Settings(const quelp::Profile& p) {
  return Json{{"I", p.IdentityHandlerConfig}, {"P", p.ProviderConfig}};
}

}  // namespace

void respondOIBText(web::Context& ctx, Result<std::string> encoded) {
  if (!encoded) {
    // The log gets the encoder's message, the client just the fixed text.
    orv::log::Shared().Base().Error("Failed to marshal OIB data: " + encoded.error().message);
    ctx.HandleError(kMarshalFailed, 500);
    return;
  }
  // The header is set before WriteHeader, and the body is written last.
  ctx.Response().Header().Set("Content-Type", "application/json");
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(*encoded);
}

// The UUID's text has 36 characters, and 36 / 3 * 4 gives 48 without any padding.
std::string NewProfileID() { return base64::StdEncode(uuid::NewV4()); }

std::string CallerOrgID(const web::Context& ctx) {
  return ctx.Session ? ctx.Session->UserData.OrgID : std::string();
}

std::string CallerAccessKey(const web::Context& ctx) {
  return ctx.Session ? ctx.Session->UserData.AccessKey : std::string();
}

bool OwnedByCaller(std::string_view caller_org, std::string_view profile_org) {
  return caller_org.empty() || caller_org == profile_org;
}

Json ShownProfile(const quelp::Profile& profile) {
  Json shown = record::ToJsonValue(profile);
  Json settings = Settings(profile);
  // The places are taken from the same profile the tree was built from, so each pointer leads to
  // an existing value and the assignment overwrites it.
  for (const auto& place : SecretPlaces(profile.IdentityHandlerConfig, profile.ProviderConfig,
                                        /*with_credential=*/true)) {
    settings[place] = std::string(kHiddenSecret);
  }
  // The full conversion above still holds the real secrets; replacing both trees is what takes
  // them out of the result.
  shown["IdentityHandlerConfig"] = std::move(settings["I"]);
  shown["ProviderConfig"] = std::move(settings["P"]);
  return shown;
}

Json ShownProfiles(const std::vector<quelp::Profile>& profiles) {
  Json list = Json::array();
  for (const auto& p : profiles) list.push_back(ShownProfile(p));
  return list;
}

void RecordAuditDiff(web::Context& ctx, const Json* before, const Json& after) {
  // Returns before both documents are turned into text when no audit log is open.
  if (!access::AuditLogOpen()) return;
  access::PutAuditDiffToReqCtx(ctx, before ? record::DumpJson(*before) : std::string("null"),
                               record::DumpJson(after));
}

void KeepStoredSecrets(quelp::Profile& update, const quelp::Profile& stored) {
  Json settings = Settings(update);
  const Json kept = Settings(stored);
  // Places come from the update, so a secret that the body leaves out altogether is not brought
  // back from the stored profile.
  for (const auto& place : SecretPlaces(update.IdentityHandlerConfig, update.ProviderConfig,
                                        /*with_credential=*/false)) {
    // Any text other than the mask is a new secret and stays: "abc" replaces the stored value,
    // "<hidden>" takes it over.
    if (settings[place] != Json(std::string(kHiddenSecret))) continue;
    if (kept.contains(place)) settings[place] = kept[place];
  }
  const Json::json_pointer credential("/I/" + std::string(kDashboardCredential));
  // A body without identity settings keeps the stored credential all the same.
  if (settings["I"].is_null() && kept.contains(credential)) settings["I"] = Json::object();
  // A credential sent in the body does not survive: it is overwritten with the stored one, or
  // erased when none is stored. Settings that are not an object have no place for it and are left
  // alone.
  if (settings["I"].is_object()) {
    if (kept.contains(credential)) {
      settings[credential] = kept[credential];
    } else {
      settings["I"].erase(std::string(kDashboardCredential));
    }
  }
  update.IdentityHandlerConfig = std::move(settings["I"]);
  update.ProviderConfig = std::move(settings["P"]);
}

}  // namespace orv::dashboard::sso::api
