#include "gatewaylib/middleware/chain.hpp"

#include <chrono>

#include "gatewaylib/middleware/instrumentation.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/middleware/trace_middleware.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware {
namespace {

// A step's debug lines carry the request's path, client and masked key.
log::Entry StepLog(const Exchange& x, const std::string& name) {
  return RequestLogEntry(log::Get().WithField("mw", name), x.request, x.context.Facts().ClientAddress(x.request),
                         x.context.AuthToken());
}

// A step's "MiddlewareCall" record: its two events, then its two timings, with "error" added
// for a step that failed.
void RecordStepCall(const Exchange& x, const std::string& name, std::int64_t ns,
                    const Outcome& outcome) {
  std::string from_ip = x.context.Facts().ClientAddress(x.request);
  std::string_view length = x.request.headers.Get("Content-Length");
  std::string size = length.empty() ? std::to_string(x.request.body.size()) : std::string(length);
  std::vector<instrument::KeyValue> kvs = {{"from_ip", from_ip},       {"method", x.request.method},
                                           {"endpoint", x.request.path}, {"raw_url", x.request.target},
                                           {"size", size},             {"mw_name", name}};
  auto job = Instrumentation().NewJob("MiddlewareCall");
  job.Event("executed", kvs);
  job.Event(name + ".executed", kvs);
  if (outcome.error) kvs.emplace_back("error", *outcome.error);
  job.Timing("exec_time", ns, kvs);
  job.Timing(name + ".exec_time", ns, kvs);
}

// Only the I/O thread may be told that a step would wait: a step that says so on a worker is
// at fault, and the request is refused.
Outcome WouldBlockOnWorker(const std::string& step) {
  log::Get().WithField("mw", step).Error("Step would block on a worker");
  return Outcome::Failed("Internal Server Error", 500);
}

// The code a step's "Finished" line reports.
int LoggedCode(const Outcome& outcome) {
  return outcome.flow == Flow::kAnswered ? kAnsweredCode : outcome.status;
}

// A step's run, recorded (its "MiddlewareCall" record) and logged ("Finished") as asked.
void StepFinished(const Exchange& x, const std::string& name,
                  std::chrono::steady_clock::time_point started, bool instrumented, bool debug,
                  const Outcome& outcome) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - started)
                .count();
  if (instrumented) RecordStepCall(x, name, ns, outcome);
  if (debug) {
    auto finished = StepLog(x, name)
                        .WithField("code", std::to_string(LoggedCode(outcome)))
                        .WithField("ns", std::to_string(ns));
    if (outcome.error) finished = finished.WithError(*outcome.error);
    finished.Debug("Finished");
  }
}

}  // namespace

Result<std::shared_ptr<const Chain>> Chain::Build(std::shared_ptr<const ApiContext> api,
                                                  std::vector<std::shared_ptr<Middleware>> steps,
                                                  std::shared_ptr<const ErrorTemplates> templates,
                                                  Final final_handler,
                                                  SessionWriter session_writer) {
  auto chain = std::make_shared<Chain>();
  for (auto& step : steps) {
    std::string name = step->Name();
    log::Get().WithField("mw", name).Debug("Init");
    auto conf = step->Config(*api);
    if (!conf) {
      log::Get()
          .WithField("mw", name)
          .WithError(conf.error().message)
          .Error("[Middleware] Configuration load failed");
      return Fail("middleware " + name + ": configuration load failed: " + conf.error().message,
                  ErrorKind::kFailedPrecondition);
    }
    chain->links_.push_back(
        {std::make_shared<TraceMiddleware>(std::move(step)), std::move(*conf), std::move(name)});
  }
  chain->options_passthrough_ = api->definition() && api->definition()->CORS.OptionsPassthrough;
  chain->api_ = std::move(api);
  chain->templates_ = std::move(templates);
  chain->final_ = std::move(final_handler);
  chain->session_writer_ = std::move(session_writer);
  return std::shared_ptr<const Chain>(std::move(chain));
}

std::vector<std::string> Chain::StepNames() const {
  std::vector<std::string> names;
  for (const Link& link : links_) names.push_back(link.name);
  return names;
}

void Chain::Serve(platform::http::Request& request, platform::http::Response& response) const {
  ctx::RequestContext context;
  Serve(request, response, context);
}

void Chain::Serve(platform::http::Request& request, platform::http::Response& response,
                  ctx::RequestContext& context) const {
  Exchange exchange{request, response, context, *api_};
  Run(exchange);
}

std::optional<std::size_t> Chain::WriteBack(Exchange& exchange) const {
  if (!session_writer_) return std::nullopt;
  if (!exchange.may_block && exchange.context.SessionUpdateScheduled()) return kWriteBackLeft;
  session_writer_(exchange);
  return std::nullopt;
}

std::optional<std::size_t> Chain::Stop(Exchange& exchange, const Link& link,
                                       const Outcome& outcome) const {
  if (outcome.flow == Flow::kFailed) {
    HandleError(exchange, *templates_, outcome.error.value_or(""), outcome.status,
                !link.step->WritesOwnErrorReply());
  }
  return WriteBack(exchange);
}

std::optional<std::size_t> Chain::Resume(Exchange& exchange, std::size_t at,
                                         Outcome outcome) const {
  switch (outcome.flow) {
    case Flow::kHeld:  // held again by the step itself
      return std::nullopt;
    case Flow::kWouldBlock:
      // The step runs again, from its start, on a worker; one that says so there is at fault.
      if (!exchange.may_block) return at;
      return Stop(exchange, links_[at], WouldBlockOnWorker(links_[at].name));
    case Flow::kAnswered:
    case Flow::kFailed:
      return Stop(exchange, links_[at], outcome);
    case Flow::kNext:
      return Run(exchange, at + 1);
  }
  return std::nullopt;
}

std::optional<std::size_t> Chain::Run(Exchange& exchange, std::size_t from) const {
  if (from == kWriteBackLeft) return WriteBack(exchange);
  if (from == 0 && trace::Observing() && api_->definition()) {
    BeginRequestSpans(exchange.context, api_->definition()->Name, exchange.request);
  }
  const bool passthrough =
      options_passthrough_ && exchange.request.method == "OPTIONS";
  if (!passthrough) {
    const bool debug = log::Shared().Enabled(log::Level::Debug);
    const bool instrumented = Instrumentation().HasSinks();
    const bool timed = debug || instrumented;
    for (std::size_t at = from; at < links_.size(); ++at) {
      const Link& link = links_[at];
      if (!exchange.may_block && link.step->Blocking()) return at;
      // The step is timed only for a logger or a sink that reads its time.
      const auto started =
          timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
      if (debug) {
        auto ts = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        StepLog(exchange, link.name).WithField("ts", std::to_string(ts)).Debug("Started");
      }
      exchange.chain = this;
      exchange.step_at = at;
      Outcome outcome = link.step->ProcessRequest(exchange, link.config);
      switch (outcome.flow) {
        case Flow::kNext:
          if (timed) StepFinished(exchange, link.name, started, instrumented, debug, outcome);
          continue;
        case Flow::kAnswered:
        case Flow::kFailed:
          if (timed) StepFinished(exchange, link.name, started, instrumented, debug, outcome);
          return Stop(exchange, link, outcome);
        case Flow::kWouldBlock:
          // The step runs again, from the start, on a worker: that run is the one recorded.
          if (!exchange.may_block) return at;
          outcome = WouldBlockOnWorker(link.name);
          if (timed) StepFinished(exchange, link.name, started, instrumented, debug, outcome);
          return Stop(exchange, link, outcome);
        case Flow::kHeld:  // the step goes on through its hold once its wait is over
          return std::nullopt;
      }
    }
  }
  // A session the steps recreated is written back before the request goes on: off the I/O
  // thread, since the write may wait on the key store.
  if (session_writer_ && exchange.context.SessionUpdateScheduled()) {
    if (!exchange.may_block) return links_.size();
    session_writer_(exchange);
  }
  if (final_) final_(exchange);
  return std::nullopt;
}

}  // namespace orv::gatewaylib::middleware
