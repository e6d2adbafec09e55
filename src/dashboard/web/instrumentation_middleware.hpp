#pragma once
// The last step of the management-API chain, around the handler itself: every call becomes a
// job "SystemAPICall" with the event named after its method and route
// ("GET.api.apis.:apiId.called", with the pairs from_ip, method, endpoint, raw_url and size),
// the event "SystemCallCompleted" and a successful completion timed over the handler. Error
// answers are counted apart, by the envelopes (SetEventRecorder). Without a sink on the
// stream the step only passes the request on.
//
//   registry.AddMiddleware("InstrumentationMW", InstrumentationMW(services::Instrument()));
#include <string>
#include <string_view>

#include "lib/instrument/stream.hpp"
#include "platform/router/router.hpp"

namespace orv::dashboard::web {

namespace router = orv::platform::router;

router::Middleware InstrumentationMW(const instrument::Stream& stream);

// Writes into `out` the method, the route's pattern as registered with every "/" made ".",
// and ".called": GET on "/api/apis/" gives "GET.api.apis..called".
void WriteApiCallEventName(std::string& out, std::string_view method,
                           std::string_view route_pattern);

}  // namespace orv::dashboard::web
