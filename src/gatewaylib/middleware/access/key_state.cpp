/*
 * Judges an authenticated key in three steps that read the session from the request context. The
 * first looks at the key's state, the second at its right to the API and version, the third at the
 * path and method or, for GraphQL, at the fields. Each step passes a request at once when the
 * API's path lists mark it as ignored, before it looks for a session.
 */
#include "gatewaylib/middleware/access/key_state.hpp"

#include <algorithm>

#include "gatewaylib/events/event.hpp"
#include "gatewaylib/events/request_encoding.hpp"
#include "gatewaylib/middleware/access/graphql_rights.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/regexp/regexp.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/apispec/url_status.hpp"

namespace orv::gatewaylib::middleware::access {
namespace {

bool Ignored(const Exchange& x) {
  return x.context.Facts().ListIgnored();
}

log::Entry StepLog(std::string_view step, const Exchange& x) {
  return log::Get().WithField("mw", std::string(step)).WithField("path", x.request.path);
}

// `message` goes to the log and the event, `reply` to the client. The event carries the encoded
// request, client address and key, and the refusal is also counted as a key failure.
Outcome RefuseKey(const Exchange& x, const std::string& message, std::string reply, int code) {
  StepLog("KeyExpired", x).Info(message);
  events::EventKeyFailureMeta meta;
  meta.Default.Message = message;
  meta.Default.OriginatingRequest = events::EncodeRequestToEvent(x.request);
  meta.Path = x.request.path;
  meta.Origin = x.context.Facts().ClientAddress(x.request);
  meta.Key = x.context.AuthToken();
  x.api.FireEvent(std::string(events::kEventKeyExpired), record::ToJsonValue(meta));
  CountKeyFailure(x, "-1");
  return Outcome::Failed(std::move(reply), code);
}

constexpr std::string_view kAPIDisallowed = "Access to this API has been disallowed";

}  // namespace

Outcome KeyExpired::ProcessRequest(Exchange& x, const Json&) {
  if (Ignored(x)) return Outcome::Next();
  const auto& session = x.context.Session();
  // An ignored request has already passed above, so a missing session here means that no earlier
  // step set one.
  if (!session) {
    return Outcome::Failed(
        "Session state is missing or unset! Please make sure that auth headers are properly "
        "applied",
        400);
  }
  if (session->IsInactive) {
    return RefuseKey(x, "Attempted access from inactive key.", "Key is inactive, please renew",
                     403);
  }
  if (session::KeyExpired(*session)) {
    return RefuseKey(x, "Attempted access from expired key.", "Key has expired, please renew",
                     401);
  }
  return Outcome::Next();
}

Outcome AccessRightsCheck::ProcessRequest(Exchange& x, const Json&) {
  if (Ignored(x)) return Outcome::Next();
  const auto& session = x.context.Session();
  const auto& definition = *x.api.definition();
  if (!session) return Outcome::Failed(std::string(kAPIDisallowed), 403);
  if (session->AccessRights.empty()) {
    // A key without access rights is a key of its organisation's APIs, never of every API.
    if (session->OrgID == definition.OrgID) return Outcome::Next();
    StepLog("AccessRightsCheck", x).Info("Attempted access to unauthorised API");
    return Outcome::Failed(std::string(kAPIDisallowed), 403);
  }
  // From here the key's organisation no longer matters: a key with rights to other APIs only is
  // refused, even within its own organisation.
  auto right = session->AccessRights.find(definition.APIID);
  if (right == session->AccessRights.end()) {
    StepLog("AccessRightsCheck", x).Info("Attempted access to unauthorised API");
    return Outcome::Failed(std::string(kAPIDisallowed), 403);
  }
  if (definition.VersionData.NotVersioned) return Outcome::Next();
  std::string version = x.api.spec->GetVersionFromRequest(x.request);
  // A request that names no version is judged as one for the default. With default "v1", a key
  // that holds only "v2" is refused.
  if (version.empty()) version = definition.VersionData.DefaultVersion;
  const auto& versions = right->second.Versions;
  // An empty version list grants nothing on a versioned API.
  if (std::find(versions.begin(), versions.end(), version) != versions.end()) {
    return Outcome::Next();
  }
  StepLog("AccessRightsCheck", x).Info("Attempted access to unauthorised API version.");
  return Outcome::Failed(std::string(kAPIDisallowed), 403);
}

Outcome GranularAccess::ProcessRequest(Exchange& x, const Json&) {
  if (Ignored(x)) return Outcome::Next();
  const auto& session = x.context.Session();
  // This step only narrows a right that exists. Without a session or a right to this API there is
  // nothing to narrow, and refusing is left to the other two steps.
  if (!session) return Outcome::Next();
  auto right = session->AccessRights.find(x.api.definition()->APIID);
  if (right == session->AccessRights.end()) return Outcome::Next();
  // For a GraphQL API the allowed URLs are not looked at.
  if (x.api.definition()->GraphQL.Enabled) {
    return CheckGraphQLRights(x, right->second.RestrictedTypes);
  }
  const auto& urls = right->second.AllowedURLs;
  if (urls.empty()) return Outcome::Next();
  for (const auto& entry : urls) {
    auto pattern = regexp::Compile(entry.URL);
    if (!pattern) {
      StepLog("GranularAccessMiddleware", x).WithError(pattern.error().message).Error("Regex error");
      // A broken pattern grants nothing but does not stop the search. If no pattern compiles, the
      // loop runs out and the request is refused.
      continue;
    }
    // The pattern may match anywhere in the path: "/users" is found in "/a/api/users/7".
    if (!pattern->MatchString(x.request.path)) continue;
    const auto& methods = entry.Methods;
    // A matching path with another method goes on to the next entry, so entries for one path add
    // up their methods.
    if (std::find(methods.begin(), methods.end(), x.request.method) != methods.end()) {
      return Outcome::Next();
    }
  }
  StepLog("GranularAccessMiddleware", x)
      .Info("Attempted access to unauthorised endpoint (Granular).");
  return Outcome::Failed("Access to this resource has been disallowed", 403);
}

}  // namespace orv::gatewaylib::middleware::access
