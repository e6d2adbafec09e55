/*
 * Runs the response chain over handlers that leave a trace of themselves, to check order, the stop
 * at the first failure and the special case of the plug-in hook. Each row names its handlers and
 * which of them fail, then states the expected run list, abort flag, error, upstream body and
 * client reply.
 */
#include "gatewaylib/middleware/response_chain.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::middleware {
namespace {

// A handler that records that it ran, marks the answer, and fails when told.
class Marking : public OrvResponseHandler {
 public:
  // The list is borrowed, not owned: it must outlive the handler, and handlers of one row share it
  // so that it shows their order.
  Marking(std::string name, bool fails, std::vector<std::string>* ran)
      : name_(std::move(name)), fails_(fails), ran_(ran) {}
  void HandleError(Exchange& x) override {
    x.response.WriteHeader(502);
    x.response.Write("hook reply");
  }
  Status HandleResponse(Exchange&, UpstreamResponse& answer,
                        const user::SessionState& session) override {
    // The handler leaves its marks before it fails, so a failing handler's changes stay in the
    // answer: with A failing, the body ends as "up+A".
    ran_->push_back(name_ + ":" + session.Alias);
    answer.body += "+" + name_;
    answer.headers.Set("X-" + name_, "1");
    if (fails_) return Fail(name_ + " failed");
    return Ok();
  }
  Status Init(const Json&, const ApiContext&) override { return Ok(); }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  bool fails_;
  std::vector<std::string>* ran_;
};

TEST(ResponseChain, RunsInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> handlers;  // name, fails
    std::vector<std::string> want_ran;
    bool want_abort;
    std::string want_error;
    std::string want_body;
    std::string want_reply;
  };
  const std::string hook(kCustomMiddlewareResponseHook);
  const std::vector<Case> cases = {
      {"all succeed", {{"A", false}, {"B", false}}, {"A:al", "B:al"}, false, "", "up+A+B", ""},
      {"first fails", {{"A", true}, {"B", false}}, {"A:al"}, false, "A failed", "up+A", ""},
      {"hook fails",
       {{hook, true}, {"B", false}},
       {hook + ":al"},
       true,
       hook + " failed",
       "up+" + hook,
       "hook reply"},
      {"none", {}, {}, false, "", "up", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    ResponseHandlers handlers;
    for (const auto& [name, fails] : c.handlers) {
      handlers.push_back(std::make_shared<Marking>(name, fails, &ran));
    }
    platform::http::Request request;
    platform::http::Response response;
    ctx::RequestContext context;
    ApiContext api;
    Exchange x{request, response, context, api};
    int status = 200;
    platform::http::Headers headers;
    std::string body = "up";
    // The answer holds references, so what the handlers change lands in these locals, and the body
    // is checked there after the run.
    UpstreamResponse answer{status, headers, body};
    user::SessionState session;
    session.Alias = "al";

    auto [abort, error] = handleResponseChain(handlers, x, answer, session);
    EXPECT_EQ(ran, c.want_ran) << c.name;
    EXPECT_EQ(abort, c.want_abort) << c.name;
    EXPECT_EQ(error ? "" : error.error().message, c.want_error) << c.name;
    EXPECT_EQ(body, c.want_body) << c.name;
    // The client's response stays empty unless HandleError ran, which tells the hook's failure
    // from that of another handler.
    EXPECT_EQ(response.Body(), c.want_reply) << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
