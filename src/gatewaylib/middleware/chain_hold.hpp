#pragma once
// A request that a step holds on its I/O thread while it waits on that thread's own event loop
// (a pipelined Redis reply), instead of handing the rest of the chain to a worker:
//
//   auto hold = ChainHold::Prepare(x);           // null: the request cannot be held here
//   if (!hold) return Outcome::WouldBlock();
//   StartWork(..., [hold](Verdict v) {                 // later, on the same thread
//     hold->Resume([v](Exchange& x) { return OutcomeOf(x, v); });
//   });
//   hold->Take(x);                               // once the work is under way
//   return Outcome::Held();
//
// Resume goes on with the chain after the step as if the step had answered what `finish`
// answers (given the request as held; it may fire events, log, write the context): an
// error is answered by the error handler, a step further on may hold the request again or move
// it to a worker, and the answer is completed when nothing else has taken it over. `finish`
// may itself hold the request again for the same step (ChainHold::Prepare on the exchange it
// is given, then Outcome::Held()), or answer WouldBlock: the step then runs again, from its
// start, on a worker.
#include <functional>
#include <memory>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

class ChainHold {
 public:
  // A hold for the step the chain is running, before the step starts its work; null on a
  // worker, outside a chain, or when the answer cannot be given later.
  static std::shared_ptr<ChainHold> Prepare(const Exchange& x);
  // A hold for a step that waits on a timer of the request's I/O thread, taken on that thread
  // or on a worker alike (Resume then runs on the I/O thread); null outside a chain, without
  // the request's event loop, or when the answer cannot be given later.
  static std::shared_ptr<ChainHold> PrepareOnLoop(const Exchange& x);
  // Takes the request over (its context shared, its answer given later); the step then
  // answers Outcome::Held(). Once, before Resume.
  void Take(const Exchange& x);
  // On the I/O thread that read the request; once. A hold never taken does nothing.
  void Resume(const std::function<Outcome(Exchange&)>& finish);

  ChainHold(std::shared_ptr<const Chain> chain, std::size_t at);

 private:
  std::shared_ptr<const Chain> chain_;
  std::size_t at_ = 0;
  // Once taken: the request as held, and the answer it owes.
  platform::http::Request* request_ = nullptr;
  platform::http::Response* response_ = nullptr;
  std::shared_ptr<ctx::RequestContext> context_;
  std::shared_ptr<platform::http::AnswerCompletion> completion_;
  int claims_ = 0;
};

}  // namespace orv::gatewaylib::middleware
