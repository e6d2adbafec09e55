#pragma once
// The success handler's record of an answered request: the recorder that stands beside the
// steps (middleware/record_hit.hpp, which virtual endpoints use too), under the proxy's names.
#include "gatewaylib/middleware/record_hit.hpp"

namespace orv::gatewaylib::proxy {

using middleware::AnalyticsQueue;
using middleware::AnalyticsRecord;
using middleware::Latency;
using middleware::RecordHit;
using middleware::RecordsLatency;
using middleware::RecordsRawRequest;

}  // namespace orv::gatewaylib::proxy
