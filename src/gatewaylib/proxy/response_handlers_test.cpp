#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/proxy/forwarding.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::gatewaylib::proxy {
namespace {

// Replaces the answer's body and adds a header; or fails, writing its own reply.
class Rewrite : public middleware::OrvResponseHandler {
 public:
  Rewrite(std::string name, bool fails) : name_(std::move(name)), fails_(fails) {}
  void HandleError(middleware::Exchange& x) override {
    x.response.WriteHeader(418);
    x.response.Write("hook reply");
  }
  Status HandleResponse(middleware::Exchange&, middleware::UpstreamResponse& answer,
                        const user::SessionState&) override {
    if (fails_) return Fail("refused");
    answer.status = 201;
    answer.body = "rewritten:" + answer.body;
    answer.headers.Set("X-Rewritten", "yes");
    return Ok();
  }
  Status Init(const Json&, const middleware::ApiContext&) override { return Ok(); }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  bool fails_;
};

TEST(ForwardUpstream, ResponseHandlersChangeTheAnswerOrAHookReplacesIt) {
  test_support::HttpStub upstream({.body = "from upstream"});
  struct Case {
    const char* name;
    middleware::ResponseHandlers handlers;
    int want_status;
    std::string want_body;
    std::string want_header;
  };
  const std::string hook(middleware::kCustomMiddlewareResponseHook);
  const std::vector<Case> cases = {
      {"none", {}, 200, "from upstream", ""},
      {"rewrite", {std::make_shared<Rewrite>("R", false)}, 201, "rewritten:from upstream", "yes"},
      {"other failure goes on",
       {std::make_shared<Rewrite>("F", true), std::make_shared<Rewrite>("R", false)},
       200,
       "from upstream",
       ""},
      {"hook failure", {std::make_shared<Rewrite>(hook, true)}, 418, "hook reply", ""},
  };
  for (const auto& c : cases) {
    apidef::APIDefinition d;
    d.APIID = "a1";
    d.Proxy.ListenPath = "/";
    d.Proxy.TargetURL = upstream.url();
    d.VersionData.NotVersioned = true;
    d.VersionData.Versions["Default"].Name = "Default";
    ApiRuntime api;
    api.spec = apispec::MakeSpec(d, config::Global());
    auto target = ParseTargetUrl(upstream.url());
    ASSERT_TRUE(target);
    api.director = std::make_shared<Director>(api.spec, *target);
    auto context = std::make_shared<middleware::ApiContext>();
    context->spec = api.spec;
    api.context = context;
    auto templates = middleware::ErrorTemplates::FromTexts({{"error.json", "{{.Message}}"}});
    ASSERT_TRUE(templates);
    api.templates = *templates;
    api.response_handlers = c.handlers;

    platform::http::Request request;
    request.method = "GET";
    request.target = request.path = "/x";
    request.remote_addr = "127.0.0.1:5000";
    platform::http::Response response;  // made by hand: answered before ForwardUpstream returns
    ctx::RequestContext request_context;
    middleware::Exchange x{request, response, request_context, *api.context};
    ForwardUpstream(x, api);
    EXPECT_EQ(response.Status(), c.want_status) << c.name;
    EXPECT_EQ(response.Body(), c.want_body) << c.name;
    EXPECT_EQ(response.Header().Get("X-Rewritten"), c.want_header) << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
