/*
 * Folds the policies a session names, in that order, into its limits, access rights, tags and
 * flags. ApplyPolicies checks each policy and hands it to ApplyPerApi or ApplyPartitioned, which
 * gather rights in a Merge and note the APIs whose quota, rate, ACL or query depth is decided.
 * Complete runs once, after the last policy: it fills undecided limits from the session and writes
 * tags and access rights back. A refusal returns before that step, so those two stay as they were,
 * while limits, metadata and flags changed by earlier policies stay changed.
 */
#include "gatewaylib/session/apply_policies.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::session {
namespace {

using user::AccessDefinition;
using user::APILimit;
using user::Policy;
using user::SessionState;

Status Refuse(std::string message) {
  // Logged first, because the next line moves the text away.
  log::Get().Base().Error(message);
  return Fail(std::move(message), ErrorKind::kFailedPrecondition);
}

// -1 (unlimited) wins; otherwise the larger value.
bool TakesOver(double policy_value, double current) {
  // As a number -1 is below the other limits, so without the check on current a policy's 500 would
  // replace unlimited. With it, 100 gives way to 200, and a policy's -1 replaces either.
  return policy_value == -1 || (current != -1 && current < policy_value);
}

// Takes the whole text or nothing: an empty text, "12x" and a number too large for 64 bits all
// give nullopt.
std::optional<std::int64_t> UnixSeconds(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Joins versions and URLs but intersects restricted fields. "/a" with GET and "/a" with POST
// become one entry with both methods; methods are appended unchecked, so GET on both sides is
// listed twice.
void MergeAcl(AccessDefinition& target, const AccessDefinition& from) {
  for (const auto& version : from.Versions) {
    if (std::find(target.Versions.begin(), target.Versions.end(), version) ==
        target.Versions.end()) {
      target.Versions.push_back(version);
    }
  }
  for (const auto& url : from.AllowedURLs) {
    bool found = false;
    for (auto& existing : target.AllowedURLs) {
      if (existing.URL == url.URL) {
        found = true;
        for (const auto& method : url.Methods) existing.Methods.push_back(method);
      }
    }
    if (!found) target.AllowedURLs.push_back(url);
  }
  for (const auto& type : from.RestrictedTypes) {
    for (auto& existing : target.RestrictedTypes) {
      if (existing.Name != type.Name) continue;
      // For a type both sides name, a field stays restricted only if both restrict it: {id, name}
      // and {name, email} leave {name}.
      record::NullableList<std::string> kept;
      for (const auto& field : type.Fields) {
        if (std::find(existing.Fields.begin(), existing.Fields.end(), field) !=
            existing.Fields.end()) {
          kept.push_back(field);
        }
      }
      existing.Fields = std::move(kept);
    }
  }
}

// What is carried from one policy to the next. The rights reach the session only in Complete; the
// four sets hold the ids of APIs whose aspect a policy has decided, which tells Complete what is
// left to take from the session.
struct Merge {
  std::map<std::string, AccessDefinition> rights;
  std::set<std::string> quota, rate, acl, complexity;
  std::set<std::string> tags;

  bool Covered(const std::string& api_id) const {
    return quota.contains(api_id) || rate.contains(api_id) || acl.contains(api_id) ||
           complexity.contains(api_id);
  }
};

Status ApplyPerApi(SessionState& session, const Policy& policy, Merge& merge) {
  for (const auto& [api_id, given] : policy.AccessRights) {
    // An API that an earlier policy has decided in any aspect is refused, so two per_api policies
    // naming the same API fail as well.
    if (merge.Covered(api_id)) {
      return Refuse(
          "cannot apply multiple policies when some have per_api set and some are "
          "partitioned");
    }
    AccessDefinition right = given;
    std::string scope = api_id;
    // A limit whose JSON equals that of a default-built one counts as not given. The API then gets
    // the policy's limits, with the policy's id as scope; an API with a limit of its own keeps it,
    // under its own id.
    if (!right.Limit || record::ToJson(*right.Limit) == record::ToJson(APILimit{})) {
      APILimit limit;
      limit.Rate = policy.Rate;
      limit.Per = policy.Per;
      limit.ThrottleInterval = policy.ThrottleInterval;
      limit.ThrottleRetryLimit = policy.ThrottleRetryLimit;
      limit.MaxQueryDepth = policy.MaxQueryDepth;
      limit.QuotaMax = policy.QuotaMax;
      limit.QuotaRenewalRate = policy.QuotaRenewalRate;
      right.Limit = limit;
      scope = policy.ID;
    }
    right.AllowanceScope = scope;
    right.Limit->SetBy = scope;
    if (auto current = session.AccessRights.find(api_id);
        current != session.AccessRights.end() && current->second.Limit) {
      // Keeps the renewal time the session already holds for this API, which the policy's copy
      // would otherwise overwrite.
      right.Limit->QuotaRenews = current->second.Limit->QuotaRenews;
    }
    merge.rights[api_id] = std::move(right);
    // Marks all four aspects as decided, so that Complete does not put the session's limits over
    // these.
    merge.quota.insert(api_id);
    merge.rate.insert(api_id);
    merge.acl.insert(api_id);
    merge.complexity.insert(api_id);
  }
  return Ok();
}

void ApplyPartitioned(SessionState& session, const Policy& policy, Merge& merge) {
  const auto& parts = policy.Partitions;
  // With no partition set the policy governs all four aspects, otherwise just the ones set.
  bool partitioned = parts.Quota || parts.RateLimit || parts.Complexity || parts.Acl;
  bool with_acl = !partitioned || parts.Acl;
  bool with_quota = !partitioned || parts.Quota;
  bool with_rate = !partitioned || parts.RateLimit;
  bool with_complexity = !partitioned || parts.Complexity;
  for (const auto& [api_id, given] : policy.AccessRights) {
    AccessDefinition from = given;
    if (!from.Limit) from.Limit = APILimit{};
    // Points at the right whose limits are raised below: the one merged so far if the ACL applies
    // and an earlier policy gave one, else the local copy. Without the ACL that copy is dropped
    // after this round, and what lasts is the change to the session and the marks in merge.
    AccessDefinition* in_hand = &from;
    if (with_acl) {
      merge.acl.insert(api_id);
      if (auto existing = merge.rights.find(api_id); existing != merge.rights.end()) {
        MergeAcl(existing->second, from);
        in_hand = &existing->second;
        if (!in_hand->Limit) in_hand->Limit = APILimit{};
      }
      in_hand->Limit->SetBy = policy.ID;
    }
    APILimit& limit = *in_hand->Limit;
    if (with_quota) {
      merge.quota.insert(api_id);
      if (TakesOver(policy.QuotaMax, limit.QuotaMax)) {
        limit.QuotaMax = policy.QuotaMax;
        // An explicit quota partition may lower the session too: 10 replaces a session quota of
        // 1000. Without the flag the session keeps 1000 at this point.
        if (TakesOver(policy.QuotaMax, session.QuotaMax) || parts.Quota) {
          session.QuotaMax = policy.QuotaMax;
        }
      }
      if (limit.QuotaRenewalRate < policy.QuotaRenewalRate) {
        limit.QuotaRenewalRate = policy.QuotaRenewalRate;
        if (session.QuotaRenewalRate < policy.QuotaRenewalRate) {
          session.QuotaRenewalRate = policy.QuotaRenewalRate;
        }
      }
    }
    if (with_rate) {
      merge.rate.insert(api_id);
      if (TakesOver(policy.Rate, limit.Rate)) {
        limit.Rate = policy.Rate;
        if (TakesOver(policy.Rate, session.Rate) || parts.RateLimit) session.Rate = policy.Rate;
      }
      // Per is raised independently of Rate, so 100 per 60 followed by 200 per 10 gives 200 per
      // 60.
      if (policy.Per > limit.Per) {
        limit.Per = policy.Per;
        if (policy.Per > session.Per) session.Per = policy.Per;
      }
      if (policy.ThrottleRetryLimit > limit.ThrottleRetryLimit) {
        limit.ThrottleRetryLimit = policy.ThrottleRetryLimit;
        if (policy.ThrottleRetryLimit > session.ThrottleRetryLimit) {
          session.ThrottleRetryLimit = policy.ThrottleRetryLimit;
        }
      }
      if (policy.ThrottleInterval > limit.ThrottleInterval) {
        limit.ThrottleInterval = policy.ThrottleInterval;
        if (policy.ThrottleInterval > session.ThrottleInterval) {
          session.ThrottleInterval = policy.ThrottleInterval;
        }
      }
    }
    if (with_complexity) {
      merge.complexity.insert(api_id);
      if (TakesOver(policy.MaxQueryDepth, limit.MaxQueryDepth)) {
        limit.MaxQueryDepth = policy.MaxQueryDepth;
        if (TakesOver(policy.MaxQueryDepth, session.MaxQueryDepth)) {
          session.MaxQueryDepth = policy.MaxQueryDepth;
        }
      }
    }
    if (auto current = session.AccessRights.find(api_id);
        current != session.AccessRights.end() && current->second.Limit) {
      limit.QuotaRenews = current->second.Limit->QuotaRenews;
    }
    // Has to come last, since limit refers into from until here. A right found in merge was
    // changed in place and needs no storing.
    if (with_acl && in_hand == &from) merge.rights[api_id] = std::move(from);
  }
  // With no APIs to go through, the values are assigned to the session without comparison, so the
  // last such policy wins even with lower limits.
  if (policy.AccessRights.empty()) {
    if (with_rate) {
      session.Rate = policy.Rate;
      session.Per = policy.Per;
      session.ThrottleInterval = policy.ThrottleInterval;
      session.ThrottleRetryLimit = policy.ThrottleRetryLimit;
    }
    if (with_complexity) session.MaxQueryDepth = policy.MaxQueryDepth;
    if (with_quota) {
      session.QuotaMax = policy.QuotaMax;
      session.QuotaRenewalRate = policy.QuotaRenewalRate;
    }
  }
  // Flags are only switched on here; a policy cannot clear one that is already set.
  if (!session.HMACEnabled) session.HMACEnabled = policy.HMACEnabled;
  if (!session.EnableHTTPSignatureValidation) {
    session.EnableHTTPSignatureValidation = policy.EnableHTTPSignatureValidation;
  }
}

void Complete(SessionState& session, Merge& merge) {
  for (const auto& tag : session.Tags) merge.tags.insert(tag);
  session.Tags = record::NullableList<std::string>(
      std::vector<std::string>(merge.tags.begin(), merge.tags.end()));
  // The names of the policies behind the limits, gathered before the next loop clears them. If
  // there are several, an API without a scope takes its policy's id as AllowanceScope; with one,
  // the scope is left alone.
  std::set<std::string> set_by;
  for (const auto& [api_id, right] : merge.rights) {
    if (right.Limit && !right.Limit->SetBy.empty()) set_by.insert(right.Limit->SetBy);
  }
  for (auto& [api_id, right] : merge.rights) {
    if (!right.Limit) right.Limit = APILimit{};
    APILimit& limit = *right.Limit;
    // An aspect no policy decided for this API comes from the session: a policy with just the ACL
    // partition leaves rate, query depth and quota to it.
    if (!merge.rate.contains(api_id)) {
      limit.Rate = session.Rate;
      limit.Per = session.Per;
      limit.ThrottleInterval = session.ThrottleInterval;
      limit.ThrottleRetryLimit = session.ThrottleRetryLimit;
    }
    if (!merge.complexity.contains(api_id)) limit.MaxQueryDepth = session.MaxQueryDepth;
    if (!merge.quota.contains(api_id)) {
      limit.QuotaMax = session.QuotaMax;
      limit.QuotaRenewalRate = session.QuotaRenewalRate;
      limit.QuotaRenews = session.QuotaRenews;
    }
    if (set_by.size() > 1 && right.AllowanceScope.empty() && !limit.SetBy.empty()) {
      right.AllowanceScope = limit.SetBy;
    }
    limit.SetBy.clear();
  }
  // When a single API is decided, the session's limits follow it, even downwards: a policy quota
  // of 700 turns a session quota of 1000 into 700.
  if (merge.quota.size() == 1 && merge.rate.size() == 1 && merge.complexity.size() == 1) {
    for (const auto& [api_id, right] : merge.rights) {
      session.Rate = right.Limit->Rate;
      session.Per = right.Limit->Per;
      session.QuotaMax = right.Limit->QuotaMax;
      session.QuotaRenews = right.Limit->QuotaRenews;
      session.QuotaRenewalRate = right.Limit->QuotaRenewalRate;
      session.MaxQueryDepth = right.Limit->MaxQueryDepth;
    }
  }
  // Replaces the whole map, so APIs that no policy names drop out. If no policy gave rights, the
  // session's own remain.
  if (!merge.acl.empty()) {
    record::NullableMap<AccessDefinition> rights;
    for (auto& [api_id, right] : merge.rights) rights[api_id] = std::move(right);
    session.AccessRights = std::move(rights);
  }
}

}  // namespace

Status ApplyPolicies(SessionState& session, const PolicyMap& policies,
                     const apidef::APIDefinition* api) {
  if (!session.MetaData.is_object()) session.MetaData = record::Json::object();
  Merge merge;
  for (const auto& id : session.PolicyIDs()) {
    auto found = policies.find(id);
    if (found == policies.end())
      return Refuse("policy not found: " + record::DumpJson(record::Json(id)));
    const Policy& policy = found->second;
    if (api && policy.OrgID != api->OrgID) {
      return Refuse("attempting to apply policy from different organisation to key, skipping");
    }
    const auto& parts = policy.Partitions;
    if (parts.PerAPI) {
      if (parts.Quota || parts.RateLimit || parts.Complexity || parts.Acl) {
        return Refuse("cannot apply policy " + policy.ID +
                      " which has per_api and any of partitions set");
      }
      if (auto applied = ApplyPerApi(session, policy, merge); !applied) return applied;
    } else {
      ApplyPartitioned(session, policy, merge);
    }
    // One inactive policy is enough, and a later active one does not undo it.
    if (policy.IsInactive) session.IsInactive = true;
    for (const auto& tag : policy.Tags) merge.tags.insert(tag);
    // A key set by several policies ends up with the last one's value.
    for (const auto& [key, value] : policy.MetaData) session.MetaData[key] = value;
    // Times compare as times: "99" is earlier than "100".
    auto policy_time = UnixSeconds(policy.LastUpdated);
    auto session_time = UnixSeconds(session.LastUpdated);
    // A policy time that does not parse is passed over, while one that does replaces a session
    // time that does not.
    if (policy_time && (!session_time || *policy_time > *session_time)) {
      session.LastUpdated = policy.LastUpdated;
    }
  }
  Complete(session, merge);
  return Ok();
}

}  // namespace orv::gatewaylib::session
