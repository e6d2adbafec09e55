#include "gatewaylib/middleware/worker_hop.hpp"

namespace orv::gatewaylib::middleware {

void RunChainEnd(Exchange& x, std::shared_ptr<const ApiContext> api,
                 const ChainEnd& end) {
  if (x.may_block) return end(x);
  auto completion = x.response.AnswerLater();
  if (!completion) {
    x.may_block = true;
    return end(x);
  }
  auto held = x.ShareContext();
  auto& request = x.request;
  auto& response = x.response;
  auto tap = x.answer_tap;
  const bool queued =
      completion->RunOnWorker([end, api, held, completion, tap, &request, &response] {
        Exchange exchange{request, response, *held, *api, true, &held, tap};
        const int claims = response.AnswerLaterCalls();
        end(exchange);
        // An end that answers later itself (forwarding upstream) has taken the answer over.
        if (response.AnswerLaterCalls() == claims) completion->Complete();
      });
  if (!queued) {
    response.Reset();
    response.WriteHeader(503);
    response.Write(std::string(platform::http::StatusText(503)));
    completion->Complete();
  }
}

}  // namespace orv::gatewaylib::middleware
