#include "gatewaylib/proxy/response_chain_builder.hpp"

#include <gtest/gtest.h>

#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Json = record::Json;

// "custom_mw_res_hook" among the processors: a plug-in response hook at its place, for an API
// with a co-process driver and options that name the hook; anything else keeps the API from
// loading.
TEST(ResponseChainBuilder, APluginResponseHookStandsAmongTheProcessors) {
  const Json injector = {{"name", "header_injector"},
                         {"options", {{"add_headers", {{"X-A", "1"}}}}}};
  auto hook = [](const Json& options) {
    return Json{{"name", "custom_mw_res_hook"}, {"options", options}};
  };
  struct Case {
    std::string name;
    std::string driver;
    Json processors;
    std::vector<std::string> handlers;  // empty: refused
    std::string logged;
  } cases[] = {
      {"between processors", "python",
       {injector, hook({{"name", "resp"}, {"raw_body_only", true}}), injector},
       {"HeaderInjector", "CustomMiddlewareResponseHook", "HeaderInjector"}, ""},
      {"no hook named", "python", {hook(Json::object())}, {},
       "Failed to init processor: the response hook's options name no hook"},
      {"options not a definition", "python", {hook("resp")}, {},
       "Failed to init processor: the response hook's options are not a hook definition"},
      {"JavaScript driver", "", {hook({{"name", "resp"}})}, {},
       "Failed to init processor: a response hook needs a co-process driver, the API's is ''"},
      {"native driver", "goplugin", {hook({{"name", "resp"}})}, {},
       "Failed to init processor: a response hook needs a co-process driver, the API's is "
       "'goplugin'"},
  };
  for (const auto& c : cases) {
    auto api = test_support::ApiWith(Json::object(), Json::object(),
                                     {{"custom_middleware", {{"driver", c.driver}}},
                                      {"response_processors", c.processors}});
    test_support::LogCapture log;
    auto made = createResponseMiddlewareChain(api, log::Get().Base(), nullptr);
    if (c.handlers.empty()) {
      ASSERT_FALSE(made) << c.name;
      EXPECT_TRUE(made.error().message.starts_with(c.logged)) << c.name << ": "
                                                               << made.error().message;
      EXPECT_EQ(log.Count(c.logged), 1) << c.name << log.Text();
      continue;
    }
    ASSERT_TRUE(made) << c.name << ": " << made.error().message;
    std::vector<std::string> names;
    for (const auto& handler : *made) names.push_back(handler->Name());
    EXPECT_EQ(names, c.handlers) << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
