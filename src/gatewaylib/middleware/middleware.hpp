#pragma once
// The step interface of an API's request chain, and what every step of one request sees.
//
//   class Deny : public Middleware {
//     std::string Name() const override { return "Deny"; }
//     Outcome ProcessRequest(Exchange& x, const Json&) override {
//       return Outcome::Failed("Access denied", 403);   // the error handler answers
//     }
//   };
//
// A step answers with an error (Outcome::Failed: the chain stops and the error handler writes
// the reply), with Outcome::Answered (it wrote the whole reply itself; the chain stops), with
// Outcome::WouldBlock (below) or with Outcome::Next (the request goes on). Steps
// run synchronously. A request begins on the I/O thread that read it and moves to a worker only
// before a step that may wait: one whose Blocking() holds (the default), or one that answers
// WouldBlock when it finds, on the I/O thread
// (`exchange.may_block` false), that it would wait. Such a step answers WouldBlock before it
// changes anything: it runs again, from the start, on the worker. A step that waits on the I/O
// thread's own loop instead holds the request (ChainHold) and answers Held.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/ctx/context.hpp"
#include "gatewaylib/events/fire.hpp"
#include "gatewaylib/health/health_checker.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::session {
class SessionManager;
}  // namespace orv::gatewaylib::session

namespace orv::gatewaylib::middleware {

using Json = nlohmann::json;

// Where the request goes after a step. Closed: the chain decides over every value.
enum class Flow : std::uint8_t {
  kNext,        // on to the next step
  kAnswered,    // the step wrote the complete reply itself: the chain stops
  kFailed,      // refused: the error handler answers with the status and message; the chain stops
  kWouldBlock,  // on the I/O thread the step would wait: it runs again, from its start, on a worker
  kHeld,        // the step holds the request while it waits on its I/O thread's own event loop
                // (a pipelined Redis reply, a throttle timer): the chain goes on through its
                // ChainHold
};

// The code a step's "Finished" debug line reports for an answered request (the whole reply
// written by the step); a refusal reports its status, a step that passes the request on 200.
inline constexpr int kAnsweredCode = 666;

struct NodeStores;
class Chain;

// The configuration of an API context without a compiled API: the all-zero record.
inline const config::Config kNoConfig{};

// What the steps of an API share: its compiled form (definition, path rules, event handlers,
// health checker), made once per API at each load and never changed while it serves, and the
// node's stores.
struct ApiContext {
  std::shared_ptr<const apispec::APISpec> spec;
  std::shared_ptr<const NodeStores> stores;  // null where a test needs none
  // The API's own authorisation store when its auth provider names one (a directory): asked
  // after the node's key store, and the store of the API's session write-back. Null: the
  // node's key store serves both.
  std::shared_ptr<session::SessionManager> auth_keys;

  // The definition as compiled (null without a spec).
  const apidef::APIDefinition* definition() const {
    return spec ? spec->Definition.get() : nullptr;
  }
  health::HealthChecker* health() const { return spec ? spec->Health.get() : nullptr; }
  // The node's configuration the API was compiled under (spec->GlobalConfig): the one its
  // steps, its error handler and the proxy read. The all-zero record without a spec.
  const config::Config& config() const { return spec ? *spec->GlobalConfig : kNoConfig; }
  void FireEvent(const std::string& name, const Json& meta) const {
    if (spec) spec->FireEvent(name, meta);
  }
};

// Told the answer the proxy relayed whole, after the response handlers (status, fields, body);
// not told of an answer streamed, refused or failed.
using AnswerTap = std::function<void(int status, const platform::http::Headers& headers,
                                     std::string_view body)>;

// One request on its way through a chain.
struct Exchange {
  platform::http::Request& request;
  platform::http::Response& response;
  ctx::RequestContext& context;
  const ApiContext& api;
  // False on the I/O thread: a step must not wait there (it answers WouldBlock instead).
  bool may_block = true;
  // The owner of `context` when it lives in a block of its own (a request read by an I/O
  // thread): what goes on after the chain has returned (a worker, the proxy's relay) shares
  // it instead of moving it out. Null: the context is the caller's alone.
  const std::shared_ptr<ctx::RequestContext>* shared_context = nullptr;
  // Told the answer the proxy relays (set by the response cache for the chain's end); null:
  // none is told.
  std::shared_ptr<const AnswerTap> answer_tap = nullptr;
  // The chain running the step and the step's place in it, set by Chain::Run: where a step
  // that holds the request goes on from (ChainHold).
  const Chain* chain = nullptr;
  std::size_t step_at = 0;

  // The context, shared: its owner's when it has one, else moved into a block of its own
  // (`context` is then left empty).
  std::shared_ptr<ctx::RequestContext> ShareContext() const {
    if (shared_context != nullptr && shared_context->get() == &context) return *shared_context;
    return std::make_shared<ctx::RequestContext>(std::move(context));
  }
};

// A step's answer: where the request goes, and for a refusal the reply's status and message.
struct Outcome {
  Flow flow = Flow::kNext;
  int status = 200;                  // the status of a refusal's reply (kFailed)
  std::optional<std::string> error;  // the message the error handler answers with (kFailed)

  static Outcome Next() { return {}; }
  static Outcome Answered() { return {Flow::kAnswered, 200, std::nullopt}; }
  static Outcome WouldBlock() { return {Flow::kWouldBlock, 200, std::nullopt}; }
  static Outcome Held() { return {Flow::kHeld, 200, std::nullopt}; }
  static Outcome Failed(std::string message, int status) {
    return {Flow::kFailed, status, std::move(message)};
  }
};

class Middleware {
 public:
  virtual ~Middleware() = default;
  virtual std::string Name() const = 0;
  // The step's own check, beyond its row's (a driver loaded, patterns that compile): whether it
  // belongs in the API's chain after all; false logs why. Then Init prepares it. Both run once,
  // when the step table assembles the chain (AssembleSteps), right after the step's factory.
  virtual bool EnabledForSpec(const ApiContext&) { return true; }
  virtual void Init(const ApiContext&) {}
  // The step's settings, handed to every ProcessRequest; an error keeps the API from loading.
  virtual Result<Json> Config(const ApiContext&) { return Json(); }
  virtual Outcome ProcessRequest(Exchange& exchange, const Json& config) = 0;
  // Whether the step may wait (on Redis, a lock, another server): such a step runs on a worker
  // only. A step that never waits, or knows when it would (and answers WouldBlock then), says
  // false and runs on the I/O thread.
  virtual bool Blocking() const { return true; }
  // Native plug-ins write their own error replies: the error handler then writes none.
  virtual bool WritesOwnErrorReply() const { return false; }
};

}  // namespace orv::gatewaylib::middleware
