#include "gatewaylib/middleware/chain_hold.hpp"

#include "gatewaylib/middleware/chain.hpp"
#include "gatewaylib/middleware/worker_hop.hpp"

namespace orv::gatewaylib::middleware {

struct ChainHold::Taken {
  platform::http::Request& request;
  platform::http::Response& response;
  std::shared_ptr<ctx::RequestContext> context;
  std::shared_ptr<platform::http::AnswerCompletion> completion;
  int claims = 0;
};

ChainHold::ChainHold(std::shared_ptr<const Chain> chain, std::size_t at)
    : chain_(std::move(chain)), at_(at) {}

ChainHold::~ChainHold() = default;

std::shared_ptr<ChainHold> ChainHold::Prepare(const Exchange& x) {
  if (x.may_block || x.chain == nullptr || !x.response.CanAnswerLater()) return nullptr;
  return std::make_shared<ChainHold>(x.chain->shared_from_this(), x.step_at);
}

void ChainHold::Take(const Exchange& x) {
  auto completion = x.response.AnswerLater();
  taken_.reset(new Taken{x.request, x.response, x.ShareContext(), completion,
                         x.response.AnswerLaterCalls()});
}

void ChainHold::Resume(const std::function<Outcome(Exchange&)>& finish) {
  std::unique_ptr<Taken> taken = std::move(taken_);
  if (!taken || !taken->completion) return;
  Exchange x{taken->request, taken->response, *taken->context,
             chain_->api(),  false,           &taken->context};
  const auto stopped = chain_->Resume(x, at_, finish(x));
  if (stopped) {
    RunChainEnd(x, chain_->shared_api(),
                [chain = chain_, from = *stopped](Exchange& moved) { chain->Run(moved, from); });
  }
  // A step or an end that answers later itself (another hold, a worker, forwarding upstream)
  // has taken the answer over.
  if (taken->response.AnswerLaterCalls() == taken->claims) taken->completion->Complete();
}

}  // namespace orv::gatewaylib::middleware
