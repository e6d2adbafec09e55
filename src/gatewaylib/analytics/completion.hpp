#pragma once
// What the analytics writer does to a record before it stores it, and its expiry.
#include <cstdint>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::analytics {

// ExpireAt = now + `seconds`; 0 means 100 years of 365 days.
void SetExpiry(AnalyticsRecord& record, std::int64_t seconds);

// In this order: a non-empty APIKey replaced by its hash when the node hashes keys; tags "orv-hybrid-rpc"
// (worker node), the segment tags (segmented node), "key-" + the hashed key, "org-" + OrgID,
// "api-" + APIID; a "/" put in front of Path and RawPath that lack one.
void CompleteRecord(AnalyticsRecord& record, const config::Config& conf);

}  // namespace orv::gatewaylib::analytics
