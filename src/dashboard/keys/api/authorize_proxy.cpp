// The OAuth authorize proxy: hands a user's authorisation of a client to the gateway that
// issues the tokens, after checking the key rules it asks for against the caller's
// organisation.
#include "config/global.hpp"
#include "dashboard/keys/api/oauth_certs_handlers.hpp"
#include "dashboard/keys/session_state.hpp"
#include "dashboard/users/organisation.hpp"
#include "lib/log/logger.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json.hpp"
#include "platform/curl/forwarder.hpp"

namespace orv::dashboard::keys::api {
namespace {

constexpr std::string_view kInvalidKeyRules = "Invalid key rules";

orv::log::Entry AuthorizeProxyLog() {
  return orv::log::Get().WithField("prefix", "oauth");
}

// The key rules must be of the caller's organisation and name only APIs of its register.
bool CheckKeyRules(APIContext& ctx, const std::string& key_rules) {
  SessionState rules;
  if (!record::FromJson(key_rules, rules)) {
    ctx.HandleError("Failed to parse key rules", 500);
    return false;
  }
  const std::string& org_id = Caller(ctx).OrgID;
  if (rules.OrgID != org_id) {
    AuthorizeProxyLog().Warning("Attempted key creation with mismatching Org ID");
    ctx.HandleError(kInvalidKeyRules, 400);
    return false;
  }
  users::OrganisationDocument org;
  if (!org.GetById(org_id)) org.Apis.clear();
  std::size_t found = 0;
  for (const auto& [api_id, access] : rules.AccessRights) {
    for (const auto& entry : org.Apis) {
      if (entry.APIID == api_id) ++found;
    }
  }
  if (found != rules.AccessRights.size()) {
    AuthorizeProxyLog().Warningf("Could not match APIs, wanted: {}, found: {}",
                                 rules.AccessRights.size(), found);
    ctx.HandleError(kInvalidKeyRules, 400);
    return false;
  }
  return true;
}

}  // namespace

void AuthorizeUser(APIContext& ctx) {
  auto api = ResolveApi(ctx, ctx.Param("apiId"));
  if (!api) return;
  std::string key_rules = ctx.Request().FormValue("key_rules");
  if (key_rules.empty()) {
    // Without key rules the gateway would issue a key of no stated scope: refused.
    AuthorizeProxyLog().Warning(
        "Authorise request is missing key_rules in params, policy will be required!");
    return ctx.HandleError(kInvalidKeyRules, 400);
  }
  if (!CheckKeyRules(ctx, key_rules)) return;

  auto settings = config::Global()->OrvApi;
  std::string target = settings.Host + ":" + settings.Port + "/" +
                       percent::PathSegmentEscape(api->APIDefinition.APIID) +
                       "/orv/oauth/authorize-client/";
  AuthorizeProxyLog().Debug("Proxying to: " + target);
  auto sent = platform::curl::Forward(ctx.Request(), {.url = target, .secret = settings.Secret},
                                      ctx.Response());
  if (!sent && sent.error().Is(platform::curl::kForwardBadUrl)) {
    AuthorizeProxyLog().WithError(sent.error().message).Error("Failed to parse target URL: ");
    return ctx.HandleError("Failed to parse URL", 500);
  }
  if (!sent)
    AuthorizeProxyLog()
        .WithError(sent.error().message)
        .Error("Authorize request could not be forwarded");
}

}  // namespace orv::dashboard::keys::api
