/*
 * Builds a new key session by copying limits, rights and switches from one policy in the map the
 * caller passes. An unknown id or, when asked for, a policy of another organisation ends in an
 * error before any session is made. The result holds its own copies, so it does not depend on the
 * map afterwards.
 */
#include "gatewaylib/session/session_from_policy.hpp"

#include <chrono>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::session {

Result<user::SessionState> GenerateSessionFromPolicy(const std::string& policy_id,
                                                     const std::string& org_id, bool enforce_org,
                                                     const PolicyMap& policies) {
  auto found = policies.find(policy_id);
  if (found == policies.end()) return Fail("Policy not found", ErrorKind::kNotFound);
  const user::Policy& policy = found->second;
  // Without enforcement org_id is not looked at, and the session takes the policy's organisation
  // instead.
  if (enforce_org && policy.OrgID != org_id) {
    log::Get().Error("Attempting to apply policy from different organisation to key, skipping");
    return Fail("Key not authorized: no matching policy", ErrorKind::kPermissionDenied);
  }
  user::SessionState session;
  // Lists the id the policy was looked up by, which is the map key and not the policy's own ID
  // field.
  session.SetPolicies({policy_id});
  session.OrgID = enforce_org ? org_id : policy.OrgID;
  session.Rate = policy.Rate;
  // The allowance starts at the full rate: a rate of 10 gives an allowance of 10.
  session.Allowance = policy.Rate;
  session.Per = policy.Per;
  session.ThrottleInterval = policy.ThrottleInterval;
  session.ThrottleRetryLimit = policy.ThrottleRetryLimit;
  session.MaxQueryDepth = policy.MaxQueryDepth;
  session.QuotaMax = policy.QuotaMax;
  session.QuotaRenewalRate = policy.QuotaRenewalRate;
  session.AccessRights = policy.AccessRights;
  session.HMACEnabled = policy.HMACEnabled;
  session.EnableHTTPSignatureValidation = policy.EnableHTTPSignatureValidation;
  session.IsInactive = policy.IsInactive;
  session.Tags = policy.Tags;
  // A lifetime becomes a point in time in Unix seconds: 3600 at time 1700000000 gives 1700003600.
  // At 0 or below Expires is not set here; KeyExpired takes an Expires of 0 or less as no expiry.
  if (policy.KeyExpiresIn > 0) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    session.Expires = now + policy.KeyExpiresIn;
  }
  return session;
}

}  // namespace orv::gatewaylib::session
