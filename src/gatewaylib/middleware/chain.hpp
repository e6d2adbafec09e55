#pragma once
// An API's request chain: its enabled steps in order, then the final handler.
//
//   auto chain = Chain::Build(api, {auth, rate_limit}, templates, final_step);
//   chain->Serve(request, response);
//
// Per request: an OPTIONS request to an API with options pass-through skips the steps; a step
// error (Flow::kFailed) is answered by the error handler and stops the chain; Flow::kAnswered
// stops it (the step wrote the reply; a scheduled session write-back runs); Flow::kNext goes on.
//
// On an I/O thread the chain runs in two parts: Run with `exchange.may_block` false stops
// before the first step that would wait (and before a scheduled session write-back) and tells
// where; the caller goes on from there on a worker with Run again (`may_block` true). The
// final handler runs wherever the chain gets to it: it must not wait.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/middleware/error_handler.hpp"
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

class Chain : public std::enable_shared_from_this<Chain> {
 public:
  using Final = std::function<void(Exchange&)>;
  // Writes back a session whose update was scheduled; true when it was written.
  using SessionWriter = std::function<bool(Exchange&)>;

  // Links the steps as given (made and checked by the step table: AssembleSteps) and reads each
  // one's Config once; a step whose Config fails keeps the whole chain (the API) from being
  // built.
  static Result<std::shared_ptr<const Chain>> Build(std::shared_ptr<const ApiContext> api,
                                                    std::vector<std::shared_ptr<Middleware>> steps,
                                                    std::shared_ptr<const ErrorTemplates> templates,
                                                    Final final_handler,
                                                    SessionWriter session_writer = nullptr);

  void Serve(platform::http::Request& request, platform::http::Response& response) const;
  // The same with a context the caller made (and reads afterwards).
  void Serve(platform::http::Request& request, platform::http::Response& response,
             ctx::RequestContext& context) const;

  // Runs from `from` (0, or where an earlier Run stopped). Nullopt: the request has been
  // answered. Otherwise the place to go on from, on a worker; only when `exchange.may_block`
  // is false.
  std::optional<std::size_t> Run(Exchange& exchange, std::size_t from = 0) const;
  // Goes on after the step at `at` held the request (ChainHold) and came back with `outcome`;
  // answers as Run does.
  std::optional<std::size_t> Resume(Exchange& exchange, std::size_t at, Outcome outcome) const;

  const ApiContext& api() const { return *api_; }
  std::shared_ptr<const ApiContext> shared_api() const { return api_; }
  std::size_t size() const { return links_.size(); }
  // The steps' names, in chain order.
  std::vector<std::string> StepNames() const;

 private:
  // Where a run stops when only the scheduled session write-back is left.
  static constexpr std::size_t kWriteBackLeft = static_cast<std::size_t>(-1);
  // The write-back after the chain stopped early; a place to go on from when it would wait.
  std::optional<std::size_t> WriteBack(Exchange& exchange) const;

  struct Link {
    std::shared_ptr<Middleware> step;
    Json config;
    std::string name;
  };
  // After a step that failed or answered itself: the error reply, then the write-back.
  std::optional<std::size_t> Stop(Exchange& exchange, const Link& link,
                                  const Outcome& outcome) const;
  std::shared_ptr<const ApiContext> api_;
  std::vector<Link> links_;
  std::shared_ptr<const ErrorTemplates> templates_;
  Final final_;
  SessionWriter session_writer_;
  bool options_passthrough_ = false;
};

}  // namespace orv::gatewaylib::middleware
