/*
 * Runs the error-reporting hook against a local HTTP stub that stands for the service, and against
 * unusable settings. Each test that installs a hook uses its own logger from Capture, so the
 * process-wide logger is left alone.
 */
#include "dashboard/startup/error_reporting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::dashboard::startup {
namespace {

using test_support::HttpStub;

// A private, silent logger that records its Info messages, which is where Install announces its
// progress. The hook keeps a pointer to this object, so a Capture must stay where it was built.
struct Capture {
  log::Logger logger{log::Format::Text};
  std::vector<std::string> messages;
  Capture() {
    logger.SetSink([](std::string_view) {}, false);
    logger.AddHook({log::Level::Info},
                   [this](const log::Record& r) { messages.push_back(r.message); });
  }
};

TEST(ErrorReportingHook, SendsErrorEntriesButNotLowerOnes) {
  HttpStub service;
  Capture capture;
  config::Config conf;
  conf.UseSentry = true;
  // The address carries the key before the "@" and the project after the last slash: "k3y" returns
  // in the authentication header and 9 in the path /api/9/store/.
  conf.SentryCode = "http://k3y@127.0.0.1:" + std::to_string(service.port()) + "/9";
  auto hook = ErrorReportingHook::Install(conf, capture.logger);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(capture.messages,
            (std::vector<std::string>{"Enabling Sentry support", "Sentry hook active"}));

  capture.logger.WithField("prefix", "main").WithField("org_id", "o1").Warning("not sent");
  capture.logger.WithField("prefix", "main").WithField("org_id", "o1").Error("Could not save");
  // Reports leave in the background, so the test waits for the reporter before it looks at the
  // stub's requests.
  ASSERT_TRUE(hook->reporter().WaitIdle(std::chrono::seconds(10)));
  const auto posts = service.Requests();
  // Two entries were logged, but the warning is below the hook's levels.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/api/9/store/");
  EXPECT_NE(posts[0].Header("X-Sentry-Auth").find("sentry_key=k3y"), std::string::npos);
  const auto event = record::ParseJsonOrThrow(posts[0].body);
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["message"], "Could not save");
  EXPECT_EQ(event["logger"], "main");
  // The "prefix" field became the logger's name, so only org_id is left among the extra fields.
  EXPECT_EQ(event["extra"], (nlohmann::json{{"org_id", "o1"}}));

  hook.reset();  // off the logger again
  capture.logger.Error("after");
  // The count is still one: the second error was logged after the hook had left the logger.
  EXPECT_EQ(service.Requests().size(), 1u);
}

TEST(ErrorReportingHook, NoHookWhenOffOrMalformed) {
  // The rows with use on still log the first line, because Install announces itself before it
  // tries the address; "off" returns before logging anything.
  const struct {
    const char* name;
    bool use;
    const char* code;
    std::vector<std::string> logged;
  } cases[] = {
      {"off", false, "http://k3y@127.0.0.1:1/9", {}},
      {"malformed", true, "k3y@nowhere", {"Enabling Sentry support"}},
      {"empty", true, "", {"Enabling Sentry support"}},
  };
  for (const auto& c : cases) {
    Capture capture;
    config::Config conf;
    conf.UseSentry = c.use;
    conf.SentryCode = c.code;
    EXPECT_EQ(ErrorReportingHook::Install(conf, capture.logger), nullptr) << c.name;
    EXPECT_EQ(capture.messages, c.logged) << c.name;
  }
}

TEST(ErrorReportingHook, ReportsCarryTheServicesLevelNames) {
  const struct {
    log::Level level;
    const char* want;
  } cases[] = {
      {log::Level::Panic, "fatal"}, {log::Level::Fatal, "fatal"}, {log::Level::Error, "error"}};
  for (const auto& c : cases) {
    const auto report = ReportOf({.level = c.level, .message = "m", .fields = {}, .unix_ns = 1});
    EXPECT_EQ(report.level, c.want);
  }
}

}  // namespace
}  // namespace orv::dashboard::startup
