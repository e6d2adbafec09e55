/*
 * Judges a request against its organisation's session, found in the node's cache or else in the
 * organisation key store. ProcessRequest settles where this may run, then hands the session to the
 * live path or the off-thread path. Both count through CountAndStore, which changes the session in
 * place and writes it back to store and cache. The live path answers from that verdict; the
 * off-thread path answers from the last recorded one and posts a task that records the next.
 */
#include "gatewaylib/middleware/ratelimit/organization_monitor.hpp"

#include "gatewaylib/events/request_encoding.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/ratelimit/org_strands.hpp"
#include "gatewaylib/ratelimit/node_limiter.hpp"
#include "gatewaylib/session/lifetime.hpp"
#include "gatewaylib/session/org_session.hpp"

namespace orv::gatewaylib::middleware::ratelimit {
namespace {

namespace rl = gatewaylib::ratelimit;

// The organisation id goes in the event's key field. The strings are taken by value so that they
// can be moved into the event.
void FireOrgEvent(const ApiContext& api, std::string_view event, std::string message,
                  std::string originating_request, std::string path, std::string ip,
                  const std::string& org_id) {
  events::EventKeyFailureMeta meta;
  meta.Default.Message = std::move(message);
  meta.Default.OriginatingRequest = std::move(originating_request);
  meta.Path = std::move(path);
  meta.Origin = std::move(ip);
  meta.Key = org_id;
  api.FireEvent(std::string(event), record::ToJsonValue(meta));
}

}  // namespace

OrganizationMonitor::OrganizationMonitor() : limiter_(rl::NodeDRL()) {}

Outcome OrganizationMonitor::ProcessRequest(Exchange& x, const Json&) {
  // Once set, the flag is not cleared anywhere in this class, so the step keeps passing requests
  // on for as long as it lives. Relaxed order is enough because the flag guards no other data.
  if (!x.context.CheckLimits() || org_has_no_session_.load(std::memory_order_relaxed)) {
    return Outcome::Next();
  }
  const auto& conf = *x.api.spec->GlobalConfig;
  const std::string& org_id = x.api.definition()->OrgID;
  std::optional<user::SessionState> org;
  if (!conf.LocalSessionCache.DisableCacheSessionState) org = session::SessionCache().Get(org_id);
  // Inline, every request waits for its counters and writes the session back.
  if (!x.may_block && (!org || !conf.ExperimentalProcessOrgOffThread)) {
    return Outcome::WouldBlock();
  }
  if (!org) {
    // A node without an organisation key store is treated like an organisation without a session.
    if (x.api.stores && x.api.stores->org_keys) {
      org = session::OrgSession(*x.api.stores->org_keys, org_id);
    }
    if (!org) {
      org_has_no_session_.store(true, std::memory_order_relaxed);
      return Outcome::Next();
    }
  }
  if (conf.ExperimentalProcessOrgOffThread) return ProcessRequestOffThread(x, std::move(*org));
  return ProcessRequestLive(x, std::move(*org));
}

// Takes org by reference: it is both the session read and the one counted on, so the caller sees
// the updated counters afterwards.
rl::LimitVerdict OrganizationMonitor::CountAndStore(const ApiContext& api,
                                                    user::SessionState& org) {
  const auto& conf = *api.spec->GlobalConfig;
  const auto& d = *api.definition();
  session::SessionManager* org_keys = api.stores ? api.stores->org_keys.get() : nullptr;
  const std::string key_hash = org.KeyHash();
  rl::LimitRequest request{.session = &org,
                           .counted = &org,
                           .key = d.OrgID,
                           .key_hash = key_hash,
                           .api_id = d.APIID,
                           .enable_rate_limit = org.Per > 0 && org.Rate > 0,
                           .enable_quota = true};
  // Without a store the in-memory limiter decides, and a default verdict stands in when it has
  // none.
  rl::LimitVerdict verdict =
      org_keys && org_keys->Store()
          ? limiter_.ForwardMessage(request, *org_keys->Store(), conf)
          : limiter_.DecideInMemory(request, conf).value_or(rl::LimitVerdict{});
  // The session is written back whatever the verdict was. A failed write is logged and leaves the
  // verdict as it is; the cache is refreshed only after a successful one.
  if (org_keys) {
    auto stored = org_keys->UpdateSession(
        d.OrgID, org, session::Lifetime(org, d.SessionLifetime, conf), false);
    if (!stored) {
      log::Get()
          .WithField("orgID", d.OrgID)
          .WithError(stored.error().message)
          .Error("Could not update org session");
    } else if (!conf.LocalSessionCache.DisableCacheSessionState) {
      session::SessionCache().Set(d.OrgID, org);
    }
  }
  return verdict;
}

Outcome OrganizationMonitor::ProcessRequestLive(Exchange& x, user::SessionState org) {
  const std::string& org_id = x.api.definition()->OrgID;
  // An inactive organisation is refused before counting, so the request uses up no quota and
  // writes nothing back.
  if (org.IsInactive) {
    log::Get().Warning("Organisation access is disabled.");
    return Outcome::Failed(std::string(kOrgInactiveReply), 403);
  }
  rl::LimitVerdict verdict = CountAndStore(x.api, org);
  const std::string ip = x.context.Facts().ClientAddress(x.request);
  switch (verdict.reason) {
    case rl::sessionFailRateLimit:
      log::Get().Warning("Organisation rate limit has been exceeded." + org_id);
      FireOrgEvent(x.api, events::kEventOrgRateLimitExceeded,
                   "Organisation rate limit has been exceeded",
                   events::EncodeRequestToEvent(x.request), x.request.path, ip, org_id);
      return Outcome::Failed(std::string(kOrgRateReply), 403);
    case rl::sessionFailQuota:
      log::Get().Warning("Organisation quota has been exceeded." + org_id);
      FireOrgEvent(x.api, events::kEventOrgQuotaExceeded, "Organisation quota has been exceeded",
                   events::EncodeRequestToEvent(x.request), x.request.path, ip, org_id);
      return Outcome::Failed(std::string(kOrgQuotaReply), 403);
    default:
      break;
  }
  const auto& conf = *x.api.spec->GlobalConfig;
  if (conf.Monitor.MonitorOrgKeys && monitor_.Enabled(conf)) monitor_.Check(org, "", conf);
  // Comes last because it moves org away; refused requests return earlier and set no organisation
  // session.
  x.context.SetOrgSessionContext(std::make_shared<const user::SessionState>(std::move(org)));
  return Outcome::Next();
}

Outcome OrganizationMonitor::ProcessRequestOffThread(Exchange& x, user::SessionState org) {
  const std::string& org_id = x.api.definition()->OrgID;
  // Read before the post, so the request is judged by earlier verdicts even if its own task
  // finishes at once.
  std::optional<bool> last = OrgActiveVerdicts().Last(org_id);
  // Copies org for the context, since the original is moved into the task below.
  x.context.SetOrgSessionContext(std::make_shared<const user::SessionState>(org));
  // Every request, a refused one too, has its own verdict worked out: an organisation is let
  // in again as soon as a later verdict allows it.
  auto self = shared_from_this();
  // The task may outlive this request, so it holds its own copies of the API context, path and
  // address, and self keeps the step alive.
  auto api = x.api.spec ? std::make_shared<ApiContext>(x.api) : nullptr;
  bool posted = OrgVerdictStrands().Post(
      org_id, [self, api, org_id, path = x.request.path, ip = x.context.Facts().ClientAddress(x.request),
               org = std::move(org)]() mutable {
        OrgActiveVerdicts().Set(org_id, self->AllowAccessNext(*api, path, ip, std::move(org)));
      });
  // With the queue full the request goes uncounted, but it is still judged by the last verdict.
  if (!posted) log::Get().WithField("orgID", org_id).Warning("Organisation verdicts queue full");
  // With no verdict yet the request is let in, so an organisation's first request passes whatever
  // its own verdict turns out to be.
  if (last && !*last) {
    log::Get().Debug("Is not active");
    return Outcome::Failed(std::string(kOrgOffThreadReply), 403);
  }
  return Outcome::Next();
}

// Runs on the organisation's strand, one task at a time, so reading the cached session, counting
// and writing it back do not interleave with another background verdict for the same organisation.
bool OrganizationMonitor::AllowAccessNext(const ApiContext& api, const std::string& path,
                                          const std::string& ip, user::SessionState org) {
  const std::string& org_id = api.definition()->OrgID;
  auto log = log::Get().WithField("path", path).WithField("origin", ip).WithField("orgID", org_id);
  if (org.IsInactive) {
    log.Warning("Organisation access is disabled.");
    return false;
  }
  const auto& conf = *api.spec->GlobalConfig;
  // The session as the organisation's previous verdict wrote it back, when the cache holds it:
  // the request's copy may predate the start of the quota period that verdict began, and a
  // period that seems over resets the counter.
  if (!conf.LocalSessionCache.DisableCacheSessionState) {
    if (auto latest = session::SessionCache().Get(org_id)) org = std::move(*latest);
  }
  rl::LimitVerdict verdict = CountAndStore(api, org);
  bool allowed = true;
  if (verdict.reason == rl::sessionFailRateLimit) {
    log.Warning("Organisation rate limit has been exceeded.");
    // The originating request stays empty, as only the path and address were carried over to the
    // task.
    FireOrgEvent(api, events::kEventOrgRateLimitExceeded,
                 "Organisation rate limit has been exceeded", "", path, ip, org_id);
    allowed = false;
  } else if (verdict.reason == rl::sessionFailQuota) {
    log.Warning("Organisation quota has been exceeded.");
    FireOrgEvent(api, events::kEventOrgQuotaExceeded, "Organisation quota has been exceeded", "",
                 path, ip, org_id);
    allowed = false;
  }
  // Reached after a refusal too, whereas the live path returns before its monitor check.
  if (conf.Monitor.MonitorOrgKeys && monitor_.Enabled(conf)) monitor_.Check(org, "", conf);
  return allowed;
}

}  // namespace orv::gatewaylib::middleware::ratelimit
