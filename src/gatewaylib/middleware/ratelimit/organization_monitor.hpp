#pragma once
// The organisation monitor (enforce_org_quotas): every request of an organisation's APIs
// counted against the organisation's own session (its rate limit, quota and inactive switch).
//
//   - inline: each request waits for its verdict (and the organisation's session is written
//     back each time), so the step runs on a worker;
//   - off-thread (experimental_process_org_off_thread): a request is judged by the verdict of
//     the organisation's earlier requests and its own verdict is worked out in the background,
//     in order, on the organisation's strand (OrgVerdictStrands). With the organisation's
//     session in the node's cache, such a request never leaves its I/O thread.
//
// An organisation without a session is not limited: the first request that finds none says
// so for the API, and later requests pass without a look.
#include <atomic>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/ratelimit/quota_monitor.hpp"
#include "gatewaylib/ratelimit/session_limiter.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

inline constexpr std::string_view kOrgInactiveReply =
    "this organisation access has been disabled, please contact your API administrator";
inline constexpr std::string_view kOrgRateReply =
    "This organisation rate limit has been exceeded, please contact your API administrator";
inline constexpr std::string_view kOrgQuotaReply =
    "This organisation quota has been exceeded, please contact your API administrator";
inline constexpr std::string_view kOrgOffThreadReply =
    "This organization access has been disabled or quota/rate limit is exceeded, please "
    "contact your API administrator";

class OrganizationMonitor : public Middleware,
                            public std::enable_shared_from_this<OrganizationMonitor> {
 public:
  std::string Name() const override { return "OrganizationMonitor"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  Outcome ProcessRequestLive(Exchange& x, user::SessionState org);
  Outcome ProcessRequestOffThread(Exchange& x, user::SessionState org);
  // The background verdict of one off-thread request: whether the organisation may go on.
  bool AllowAccessNext(const ApiContext& api, const std::string& path, const std::string& ip,
                       user::SessionState org);
  // Counts the request against the organisation's session and writes the session back.
  gatewaylib::ratelimit::LimitVerdict CountAndStore(const ApiContext& api, user::SessionState& org);

  gatewaylib::ratelimit::SessionLimiter limiter_;
  gatewaylib::ratelimit::Monitor monitor_;
  std::atomic<bool> org_has_no_session_{false};

 public:
  OrganizationMonitor();
};

}  // namespace orv::gatewaylib::middleware::ratelimit
