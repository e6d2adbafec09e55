#include "dashboard/web/instrumentation_middleware.hpp"

#include <algorithm>
#include <charconv>
#include <span>

namespace orv::dashboard::web {
namespace {

namespace http = orv::platform::http;

// The length of the request's body in decimal; -1 for a body sent in chunks, whose length was
// not declared.
std::string_view ContentLengthText(const http::Request& request, std::span<char> buffer) {
  if (!request.headers.Get("Transfer-Encoding").empty()) return "-1";
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), request.body.size());
  return {buffer.data(), written.ptr};
}

}  // namespace

void WriteApiCallEventName(std::string& out, std::string_view method,
                           std::string_view route_pattern) {
  out.assign(method);
  const auto pattern_start = static_cast<std::ptrdiff_t>(out.size());
  out.append(route_pattern);
  std::replace(out.begin() + pattern_start, out.end(), '/', '.');
  out.append(".called");
}

router::Middleware InstrumentationMW(const instrument::Stream& stream) {
  return [&stream](router::Exchange& ex, const router::Next& next) {
    if (!stream.HasSinks()) {
      next();
      return;
    }
    const auto job = stream.NewJob("SystemAPICall");
    next();
    const http::Request& request = ex.request;
    char size_buffer[24];
    const instrument::KeyValue pairs[] = {{"from_ip", request.remote_addr},
                                          {"method", request.method},
                                          {"endpoint", request.path},
                                          {"raw_url", request.target},
                                          {"size", ContentLengthText(request, size_buffer)}};
    // Reused by every call on this thread, so that naming the event allocates nothing once the
    // thread has seen its longest route.
    thread_local std::string event;
    WriteApiCallEventName(event, request.method, ex.route_pattern);
    job.Event(event, pairs);
    job.Event("SystemCallCompleted");
    job.Complete(instrument::CompletionStatus::Success);
  };
}

}  // namespace orv::dashboard::web
