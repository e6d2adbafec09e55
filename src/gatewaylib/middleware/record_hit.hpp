#pragma once
// The record of an answered request, the success handler's or a virtual endpoint's (see
// analytics/record.hpp).
//
//   RecordHit(request, context, api, {total_ms, upstream_ms}, 200, &answer_text);
#include <string>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/apispec/api_spec.hpp"

namespace orv::gatewaylib::middleware {

using analytics::AnalyticsQueue;
using analytics::AnalyticsRecord;
using analytics::Latency;
using analytics::RedactedRawRequest;

// Whether the record of a request through this API holds the raw request (detailed recording),
// its body too.
bool RecordsRawRequest(const apispec::APISpec& spec, const ctx::RequestContext& context);

// Whether RecordHit records anything for a request through this API, and so reads the latency
// it is given: the clock need not be read otherwise.
bool RecordsLatency(const apispec::APISpec& spec);

// Records one answered request: the analytics record (when analytics are on, the API tracks
// and the client is not ignored), finished and queued by QueueAnalyticsRecord, and the
// "Request" health value (with health checks on).
void RecordHit(const platform::http::Request& request, const ctx::RequestContext& context,
               const ApiContext& api, Latency latency, int code, const std::string* answer);

}  // namespace orv::gatewaylib::middleware
