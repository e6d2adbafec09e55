/*
 * Stamps expiry times on records and rewrites an analytics record in place before storage: its
 * key, tags and paths. Tags are appended to those already there, so a second run over the same
 * record would add them twice.
 */
#include "gatewaylib/analytics/completion.hpp"

#include "gatewaylib/analytics/uptime_record.hpp"

#include "gatewaylib/storage/key_hash.hpp"

namespace orv::gatewaylib::analytics {
namespace {

// 3,153,600,000 seconds, more than 32 bits hold signed, hence the LL on the first factor.
constexpr std::int64_t kHundredYears = 100LL * 365 * 24 * 3600;

void LeadingSlash(std::string& path) {
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
}

}  // namespace

void SetExpiry(AnalyticsRecord& record, std::int64_t seconds) {
  record.ExpireAt = record::Time::Now().AddSeconds(seconds == 0 ? kHundredYears : seconds);
}

void UptimeReportData::SetExpiry(std::int64_t seconds) {
  ExpireAt = record::Time::Now().AddSeconds(seconds == 0 ? kHundredYears : seconds);
}

void CompleteRecord(AnalyticsRecord& record, const config::Config& conf) {
  // A request without a key stays without one: the hash of the empty text would tag it as a
  // key of its own.
  if (!record.APIKey.empty()) record.APIKey = storage::HashKey(record.APIKey);
  if (conf.SlaveOptions.UseRPC) record.Tags.emplace_back("orv-hybrid-rpc");
  if (conf.DBAppConfOptions.NodeIsSegmented) {
    record.Tags.insert(record.Tags.end(), conf.DBAppConfOptions.Tags.begin(),
                       conf.DBAppConfOptions.Tags.end());
  }
  // Must follow the hashing above, so that the tag carries the key in its stored form.
  if (!record.APIKey.empty()) record.Tags.push_back("key-" + record.APIKey);
  if (!record.OrgID.empty()) record.Tags.push_back("org-" + record.OrgID);
  record.Tags.push_back("api-" + record.APIID);
  LeadingSlash(record.Path);
  LeadingSlash(record.RawPath);
}

}  // namespace orv::gatewaylib::analytics
