#pragma once
// The request's tracing spans and New Relic transaction kept in its context, for the chain, its
// steps and the proxy.
#include <memory>

#include "gatewaylib/ctx/context.hpp"
#include "gatewaylib/trace/manager.hpp"

namespace orv::gatewaylib::middleware {

// The request's spans; null when tracing and New Relic were off as it began.
inline trace::RequestSpans* RequestSpansOf(const ctx::RequestContext& context) {
  return static_cast<trace::RequestSpans*>(context.trace_spans.get());
}

// Starts the request's root span for `service` (with tracing) and its New Relic transaction
// (with New Relic) unless it has them.
inline void BeginRequestSpans(ctx::RequestContext& context, const std::string& service,
                              const platform::http::Request& request) {
  if (context.trace_spans) return;
  context.trace_spans = std::static_pointer_cast<void>(trace::BeginRequest(service, request));
}

}  // namespace orv::gatewaylib::middleware
