/*
 * Serves profile requests straight from the store of the running broker. Apart from
 * internalOibSave, each handler takes the broker first and returns at once when there is none,
 * because the 503 is then already written. Writes go through the quelp actions with the broker's
 * store and flush, and the profile generation is raised before their outcome is looked at.
 * Profiles go into replies and audit records as ShownProfile gives them, with their secrets
 * masked.
 */
#include "dashboard/sso/api/internal_profiles.hpp"

#include <string>
#include <vector>

#include "dashboard/sso/api/internal_broker.hpp"
#include "dashboard/sso/api/oib_replies.hpp"
#include "dashboard/sso/api/profile_generation.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/request_body.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::sso::api {
namespace quelp = identitybroker::quelp;
using record::Json;
namespace {

constexpr std::string_view kProfileNotFound = "OIB: Profile not found.";
constexpr std::string_view kEndpointDeprecated = "endpoint deprecated";

orv::log::Entry ProfilesLog() { return orv::log::Shared().WithField("prefix", "sso"); }

// The broker of the latest build; answers 503 when that build runs none (a request that
// outlived the build that mounted its route).
std::shared_ptr<const InternalBroker> BrokerOrAnswer(web::Context& ctx) {
  // The returned pointer shares ownership, so the broker stays alive for the rest of the handler
  // even if a new build replaces it meanwhile.
  auto broker = CurrentBroker().broker;
  if (!broker) ctx.HandleError(kBrokerNotRunning, 503);
  return broker;
}

void AnswerActionError(web::Context& ctx, const quelp::HttpError& error) {
  ctx.HandleError(error.Message, error.Code);
}

}  // namespace

void internalOibGetProfiles(web::APIContext& ctx) {
  auto broker = BrokerOrAnswer(ctx);
  if (!broker) return;
  const std::string org = CallerOrgID(ctx);
  std::vector<quelp::Profile> owned;
  for (const auto& text : broker->AuthConfigStore->GetAll(org)) {
    quelp::Profile p;
    // A stored text that cannot be decoded is left out, so one bad record does not fail the whole
    // list.
    if (!p.UnmarshalBinary(text)) continue;
    // Decided on the organisation written in the record itself, in addition to the one given to
    // GetAll.
    if (OwnedByCaller(org, p.OrgID)) owned.push_back(std::move(p));
  }
  // Counted after the filter, so the page numbers cover just the profiles this caller may see.
  web::PageData page = web::GetPageData(ctx, static_cast<std::int64_t>(owned.size()));
  // Needs 0 <= start <= end <= owned.size(); any other range would make these iterators invalid.
  std::vector<quelp::Profile> shown(owned.begin() + page.start, owned.begin() + page.end);
  respondOIB(ctx, APIMessage_Profiles{"ok", "", ShownProfiles(shown), page.pages});
}

void internalOibGetProfileDetail(web::APIContext& ctx) {
  auto broker = BrokerOrAnswer(ctx);
  if (!broker) return;
  const std::string org = CallerOrgID(ctx);
  quelp::Profile p;
  if (!broker->AuthConfigStore->GetKey(ctx.Param("id"), org, p)) {
    return ctx.HandleError(kProfileNotFound, 404);
  }
  if (!OwnedByCaller(org, p.OrgID)) {
    ProfilesLog().Error("OIB: Requested non-owned profile!");
    return ctx.HandleError(kAccessDenied, 403);
  }
  respondOIB(ctx, APIMessage_Profile{"ok", "", ShownProfile(p)});
}

void internalOibAddProfile(web::APIContext& ctx) {
  auto broker = BrokerOrAnswer(ctx);
  if (!broker) return;
  quelp::Profile p;
  if (!web::ReadAndDecodeRequestBody(ctx, p)) return;
  if (p.ID.empty()) p.ID = NewProfileID();
  // Set after decoding, so an organisation named in the body has no effect.
  p.OrgID = CallerOrgID(ctx);
  // An id names one profile across every organisation; one held by another organisation is
  // answered as any id the caller cannot see, without telling that it is taken.
  if (quelp::Profile held; broker->AuthConfigStore->GetKey(p.ID, "", held) && !held.ID.empty() &&
                           !OwnedByCaller(p.OrgID, held.OrgID)) {
    // An id held by the caller's own organisation gets past this test and is left for
    // quelp::AddProfile to judge.
    return ctx.HandleError(kProfileNotFound, 404);
  }
  // A null would fail the is_object test below, and the profile would be stored without its
  // credential.
  if (p.IdentityHandlerConfig.is_null()) p.IdentityHandlerConfig = Json::object();
  // The profile's identity actions call the server's API as the user who created it.
  if (p.IdentityHandlerConfig.is_object()) {
    p.IdentityHandlerConfig["DashboardCredential"] = CallerAccessKey(ctx);
  }
  // The generation is raised on failure too, so a call that changed the store and then failed
  // still counts as a change.
  auto failed = quelp::AddProfile(p, *broker->AuthConfigStore, broker->Flush());
  (void)ProfileGeneration().Raise();
  if (failed) {
    return AnswerActionError(ctx, *failed);
  }
  APIMessage_Standard reply{"200", p.ID, ShownProfile(p)};
  // The audit record of a new profile holds the whole reply envelope, whereas an update records
  // the bare profiles.
  RecordAuditDiff(ctx, nullptr, record::ToJsonValue(reply));
  respondOIB(ctx, reply);
}

void internalOibUpdateProfile(web::APIContext& ctx) {
  auto broker = BrokerOrAnswer(ctx);
  if (!broker) return;
  const std::string org = CallerOrgID(ctx);
  const std::string id(ctx.Param("id"));
  quelp::Profile stored;
  // Existence and ownership are settled before the body is read, so a caller without rights gets
  // 404 or 403 whatever was sent.
  if (!broker->AuthConfigStore->GetKey(id, org, stored)) {
    return ctx.HandleError(kProfileNotFound, 404);
  }
  if (!OwnedByCaller(org, stored.OrgID)) {
    ProfilesLog().Error("OIB: update non-owned profile!");
    return ctx.HandleError(kAccessDenied, 403);
  }
  quelp::Profile p;
  if (!web::ReadAndDecodeRequestBody(ctx, p)) return;
  // A caller of no organisation changes a profile without taking it out of its organisation.
  p.OrgID = org.empty() ? stored.OrgID : org;
  // The id in the path wins: a body naming another id still changes this profile and cannot rename
  // it.
  p.ID = id;
  // Has to run before the update is stored. A client that reads a profile and sends it back
  // returns "<hidden>" for its secrets, and that text would otherwise replace the real ones.
  KeepStoredSecrets(p, stored);
  auto failed = quelp::UpdateProfile(id, p, *broker->AuthConfigStore, broker->Flush());
  (void)ProfileGeneration().Raise();
  if (failed) {
    return AnswerActionError(ctx, *failed);
  }
  // Both sides are masked, so a changed secret shows the same "<hidden>" before and after.
  Json before = ShownProfile(stored);
  Json shown = ShownProfile(p);
  // Comes before the reply, which moves `shown` away.
  RecordAuditDiff(ctx, &before, shown);
  respondOIB(ctx, APIMessage_Standard{"200", id, std::move(shown)});
}

void internalOibDeleteProfile(web::APIContext& ctx) {
  auto broker = BrokerOrAnswer(ctx);
  if (!broker) return;
  const std::string id(ctx.Param("id"));
  // No profile is loaded here to compare owners; the caller's organisation is handed to the delete
  // action instead.
  auto failed =
      quelp::DeleteProfile(id, CallerOrgID(ctx), *broker->AuthConfigStore, broker->Flush());
  (void)ProfileGeneration().Raise();
  if (failed) {
    // The inner error may be absent, so it is tested before its message is read.
    ProfilesLog().Debug("cannot delete profile: " +
                        (failed->Error ? failed->Error->message : std::string()));
    return AnswerActionError(ctx, *failed);
  }
  respondOIB(ctx, APIMessage_Profiles{"deleted", id, Json(nullptr), 0});
}

void internalOibSave(web::APIContext& ctx) { ctx.HandleError(kEndpointDeprecated, 410); }

}  // namespace orv::dashboard::sso::api
