/*
 * Turns an answered request into an analytics record and a health counter value, two outputs
 * switched on separately in the configuration. RecordsLatency is the common gate: RecordHit leaves
 * at once when it is false, so a caller may use it to decide whether to measure the latency.
 */
#include "gatewaylib/middleware/record_hit.hpp"

#include "lib/base64/base64.hpp"

namespace orv::gatewaylib::middleware {

bool RecordsRawRequest(const apispec::APISpec& spec, const ctx::RequestContext& context) {
  const auto& conf = *spec.GlobalConfig;
  if (!conf.EnableAnalytics || spec.def().DoNotTrack) return false;
  return analytics::RecordDetail(spec.def(), context, conf);
}

bool RecordsLatency(const apispec::APISpec& spec) {
  const auto& conf = *spec.GlobalConfig;
  // Checked ahead of both switches, so an untracked API gives no health value either.
  if (spec.def().DoNotTrack) return false;
  return conf.EnableAnalytics || (conf.HealthCheck.EnableHealthChecks && spec.Health);
}

void RecordHit(const platform::http::Request& request, const ctx::RequestContext& context,
               const middleware::ApiContext& api, Latency latency, int code,
               const std::string* answer) {
  const apispec::APISpec& spec = *api.spec;
  if (!RecordsLatency(spec)) return;
  const auto& def = spec.def();
  const auto& conf = *spec.GlobalConfig;
  std::string ip;
  if (conf.EnableAnalytics) ip = context.Facts().ClientAddress(request);
  if (conf.EnableAnalytics && !analytics::IgnoredIP(conf, ip)) {
    // The address is moved into the record, so the ignore test above has to read it first.
    AnalyticsRecord r =
        analytics::BuildRecord(request, context, def, conf, request.path, std::move(ip), code);
    r.RequestTime = latency.Total;
    r.Latency = latency;
    // A null answer leaves RawResponse unset even with detailed recording on.
    if (answer && analytics::RecordDetail(def, context, conf)) {
      r.RawResponse = base64::StdEncode(*answer);
    }
    middleware::QueueAnalyticsRecord(api, def, conf, std::move(r));
  }
  // Outside the analytics branch: a request from an ignored address still counts here.
  if (conf.HealthCheck.EnableHealthChecks && spec.Health) {
    spec.Health->StoreCounterVal(health::kRequest, std::to_string(latency.Total));
  }
}

}  // namespace orv::gatewaylib::middleware
