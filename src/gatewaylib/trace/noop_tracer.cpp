/*
 * Supplies spans and a tracer that discard what they are given, so that callers can trace without
 * checking for a tracer first.
 */
#include "gatewaylib/trace/span.hpp"

namespace orv::gatewaylib::trace {
namespace {

class NoopSpan final : public Span {
 public:
  // Empty by SpanContext::Empty, so a child started from it names no real parent.
  SpanContext Context() const override { return {}; }
  void Finish() override {}
  void SetOperationName(std::string) override {}
  void SetTag(std::string, std::string) override {}
  void LogFields(const Tags&) override {}
};

}  // namespace

Result<SpanContext> NoopTracer::Extract(const platform::http::Headers&) const {
  return Fail(std::string(kSpanContextNotFound), ErrorKind::kNotFound);
}

std::unique_ptr<Span> NoopTracer::StartSpan(std::string, StartOptions) {
  return std::make_unique<NoopSpan>();
}

}  // namespace orv::gatewaylib::trace
