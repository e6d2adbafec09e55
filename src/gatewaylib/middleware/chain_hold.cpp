/*
 * Parks a chain run at one step and later picks it up on a fresh Exchange. The two factories note
 * just the chain and the step index. Take adds the shared context, the owed answer and the claim
 * count, and Resume spends them to go on with the chain.
 */
#include "gatewaylib/middleware/chain_hold.hpp"

#include "gatewaylib/middleware/chain.hpp"
#include "gatewaylib/middleware/worker_hop.hpp"

namespace orv::gatewaylib::middleware {

ChainHold::ChainHold(std::shared_ptr<const Chain> chain, std::size_t at)
    : chain_(std::move(chain)), at_(at) {}

std::shared_ptr<ChainHold> ChainHold::Prepare(const Exchange& x) {
  if (x.may_block || x.chain == nullptr || !x.response.CanAnswerLater()) return nullptr;
  return std::make_shared<ChainHold>(x.chain->shared_from_this(), x.step_at);
}

std::shared_ptr<ChainHold> ChainHold::PrepareOnLoop(const Exchange& x) {
  if (x.chain == nullptr || x.request.io_context == nullptr || !x.response.CanAnswerLater()) {
    return nullptr;
  }
  return std::make_shared<ChainHold>(x.chain->shared_from_this(), x.step_at);
}

void ChainHold::Take(const Exchange& x) {
  completion_ = x.response.AnswerLater();
  // Baseline for Resume: a different count there means that something else has claimed the answer
  // since.
  claims_ = x.response.AnswerLaterCalls();
  // Plain pointers: the request and response must outlive the wait.
  request_ = &x.request;
  response_ = &x.response;
  context_ = x.ShareContext();
}

void ChainHold::Resume(const std::function<Outcome(Exchange&)>& finish) {
  // Moved out first, so a second Resume finds null and returns instead of completing the answer
  // twice.
  const std::shared_ptr<platform::http::AnswerCompletion> completion = std::move(completion_);
  const std::shared_ptr<ctx::RequestContext> context = std::move(context_);
  if (!completion || !context) return;
  Exchange x{*request_, *response_, *context, chain_->api(), false, &context};
  // Where `finish` may hold the request again.
  x.chain = chain_.get();
  x.step_at = at_;
  const auto stopped = chain_->Resume(x, at_, finish(x));
  if (stopped) {
    RunChainEnd(x, chain_->shared_api(),
                [chain = chain_, from = *stopped](Exchange& moved) { chain->Run(moved, from); });
  }
  // A step or an end that answers later itself (another hold, a worker, forwarding upstream)
  // has taken the answer over.
  if (response_->AnswerLaterCalls() == claims_) completion->Complete();
}

}  // namespace orv::gatewaylib::middleware
