#pragma once
// The wrapper every step of a chain runs in. While tracing is on it opens a span named after
// the step, below the request's root span, around ProcessRequest; while New Relic is on, a
// segment of the request's transaction.
#include <memory>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/middleware/request_tracing.hpp"

namespace orv::gatewaylib::middleware {

class TraceMiddleware : public Middleware {
 public:
  explicit TraceMiddleware(std::shared_ptr<Middleware> wrapped) : wrapped_(std::move(wrapped)) {}

  std::string Name() const override { return wrapped_->Name(); }
  bool EnabledForSpec(const ApiContext& api) override { return wrapped_->EnabledForSpec(api); }
  void Init(const ApiContext& api) override { wrapped_->Init(api); }
  Result<Json> Config(const ApiContext& api) override { return wrapped_->Config(api); }
  Outcome ProcessRequest(Exchange& exchange, const Json& config) override {
    if (trace::Observing()) {
      if (const trace::RequestSpans* spans = RequestSpansOf(exchange.context)) {
        auto step = trace::StartStep(*spans, wrapped_->Name());
        Outcome outcome = wrapped_->ProcessRequest(exchange, config);
        step.Finish();
        return outcome;
      }
    }
    return wrapped_->ProcessRequest(exchange, config);
  }
  bool Blocking() const override { return wrapped_->Blocking(); }
  bool WritesOwnErrorReply() const override { return wrapped_->WritesOwnErrorReply(); }

  const std::shared_ptr<Middleware>& wrapped() const { return wrapped_; }

 private:
  std::shared_ptr<Middleware> wrapped_;
};

}  // namespace orv::gatewaylib::middleware
