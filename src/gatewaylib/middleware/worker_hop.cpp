#include "gatewaylib/middleware/worker_hop.hpp"

namespace orv::gatewaylib::middleware {
namespace {

// What the worker needs besides the request and its answer, which stay put: one block, made
// on the I/O thread and let go by the worker.
struct WorkerLeg {
  ChainEnd end;
  std::shared_ptr<const ApiContext> api;
  std::shared_ptr<ctx::RequestContext> held;
  std::shared_ptr<platform::http::AnswerCompletion> completion;
  std::shared_ptr<const AnswerTap> tap;
  platform::http::Request& request;
  platform::http::Response& response;

  void Run() {
    Exchange exchange{request, response, *held, *api, true, &held, tap};
    const int claims = response.AnswerLaterCalls();
    end(exchange);
    // An end that answers later itself (forwarding upstream) has taken the answer over.
    if (response.AnswerLaterCalls() == claims) completion->Complete();
  }
};

}  // namespace

void RunChainEnd(Exchange& x, std::shared_ptr<const ApiContext> api, ChainEnd end) {
  if (x.may_block) return end(x);
  auto completion = x.response.AnswerLater();
  if (!completion) {
    x.may_block = true;
    return end(x);
  }
  auto leg = std::make_unique<WorkerLeg>(WorkerLeg{std::move(end), std::move(api),
                                                   x.ShareContext(), completion, x.answer_tap,
                                                   x.request, x.response});
  // The task holds the block by a plain pointer, small enough to be kept in the task itself
  // (no allocation of its own). The workers run every task they take: the task then owns the
  // block; a task refused is never run, and the block stays here.
  WorkerLeg* taken = leg.get();
  if (completion->RunOnWorker([taken] { std::unique_ptr<WorkerLeg>(taken)->Run(); })) {
    (void)leg.release();
    return;
  }
  x.response.Reset();
  x.response.WriteHeader(503);
  x.response.Write(std::string(platform::http::StatusText(503)));
  completion->Complete();
}

}  // namespace orv::gatewaylib::middleware
