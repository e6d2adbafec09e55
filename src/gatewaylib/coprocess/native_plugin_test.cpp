/*
 * Checks the step without a handler, where it must stay disabled and log why, and with handlers
 * passed to the constructor. The handlers write, fail, stay silent or throw, and each outcome is
 * compared by code and error text.
 */
#include "gatewaylib/coprocess/native_plugin.hpp"

#include <gtest/gtest.h>

#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

using test_support::CaseCode;

TEST(NativePlugin, LoadingIsDisabled) {
  auto api = test_support::ApiWith(record::Json::object());
  NativePluginMiddleware step("/opt/p.so", "Handle");
  EXPECT_EQ(step.Name(), "NativePluginMiddleware: /opt/p.so:Handle");
  test_support::LogCapture log;
  EXPECT_FALSE(step.EnabledForSpec(*api));
  EXPECT_EQ(log.Count("Could not load native plugin"), 1);
  EXPECT_EQ(log.Count(kNativePluginsDisabled), 1);
}

// CaseCode gives 666 for a request the handler answered itself and 200 for one that goes on to the
// next step. So "hi" without a status counts as answered, while a handler that just sets a request
// header yields 200.
TEST(NativePlugin, WhatAHandlerSays) {
  auto api = test_support::ApiWith(record::Json::object());
  using Handler = NativePluginMiddleware::Handler;
  struct Case {
    const char* name;
    Handler handler;
    int code;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"a body without a status", [](auto& w, auto&) { w.Write("hi"); }, 666, std::nullopt},
      {"an error status", [](auto& w, auto&) { w.WriteHeader(404); }, 404,
       "plugin function sent error response code: 404"},
      {"nothing written", [](auto&, auto& r) { r.headers.Set("X-Seen", r.body); }, 200,
       std::nullopt},
      {"written, then thrown",
       [](auto& w, auto&) {
         // The status is sent before the throw to show that the exception decides: the row expects
         // 500, not the answered code.
         w.WriteHeader(200);
         throw std::runtime_error("handler broke");
       },
       500, "handler broke"},
  };
  for (const auto& c : cases) {
    NativePluginMiddleware step("/opt/p.so", "Handle", c.handler);
    EXPECT_TRUE(step.EnabledForSpec(*api)) << c.name;
    EXPECT_TRUE(step.WritesOwnErrorReply());
    auto request = test_support::MakeRequest("POST", "/api/x", {}, "body");
    auto run = test_support::RunStep(step, *api, request);
    EXPECT_EQ(CaseCode(run.outcome), c.code) << c.name;
    EXPECT_EQ(run.outcome.error, c.error) << c.name;
    EXPECT_EQ(request.body, "body") << c.name << ": the body stays for the steps after";
  }
}

}  // namespace
}  // namespace orv::gatewaylib::coprocess
