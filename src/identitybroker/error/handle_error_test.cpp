/*
 * Exercises the JSON error answer and the broker's loggers through captured log records. The
 * loggers and ORV_LOGLEVEL are shared by the whole process, so the level test ends by unsetting
 * the variable and the SetLogger test ends by making the own logger shared again.
 */
#include "identitybroker/error/handle_error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "identitybroker/log/broker_log.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"

namespace orv::identitybroker {
namespace {

using test_support::CapturedEntries;

std::string FieldOf(const orv::log::Record& r, std::string_view key) {
  return CapturedEntries::Field(r, key);
}

TEST(BrokerHandleError, AnswersJsonBodyAndLogsTagAndMessage) {
  CapturedEntries captured(log::Own());
  platform::http::Request request;
  platform::http::Response response;
  error::HandleError("[TAG]", "a%b <x>", orv::Error("underlying"), 400, response, request);
  EXPECT_EQ(response.Status(), 400);
  EXPECT_EQ(response.Header().Get("Content-Type"), "application/json");
  // The JSON writer escapes the angle brackets, while the log field checked below keeps the
  // message as it was given. The percent sign comes through both unchanged.
  EXPECT_EQ(response.Body(), R"({"Status":"error","Error":"a%b \u003cx\u003e"})");
  ASSERT_EQ(captured.Records().size(), 1u);
  EXPECT_EQ(captured.Records()[0].level, orv::log::Level::Error);
  EXPECT_EQ(captured.Records()[0].message, "underlying");
  EXPECT_EQ(FieldOf(captured.Records()[0], "prefix"), "[TAG]");
  EXPECT_EQ(FieldOf(captured.Records()[0], "errorMsg"), "a%b <x>");
}

TEST(BrokerLog, LevelFollowsEnvironmentOnEveryCall) {
  struct Case {
    const char* value;
    orv::log::Level want;
  };
  // "warn" is a known level name but "warning" is not, so the latter falls back to Info, as an
  // unset variable (nullptr here) does.
  for (Case c : {Case{"DEBUG", orv::log::Level::Debug}, Case{"warn", orv::log::Level::Warning},
                 Case{"warning", orv::log::Level::Info}, Case{"Error", orv::log::Level::Error},
                 Case{nullptr, orv::log::Level::Info}}) {
    if (c.value)
      ::setenv("ORV_LOGLEVEL", c.value, 1);
    else
      ::unsetenv("ORV_LOGLEVEL");
    EXPECT_EQ(log::Get().GetLevel(), c.want) << (c.value ? c.value : "unset");
  }
  ::unsetenv("ORV_LOGLEVEL");
}

TEST(BrokerLog, SetLoggerMovesSharedAndInitializerEntriesButNotOwnLogger) {
  orv::log::Logger host(orv::log::Format::Text);
  CapturedEntries on_host(host);
  CapturedEntries on_own(log::Own());
  log::SetLogger(host);
  EXPECT_EQ(&log::Get(), &host);
  log::Initializer().Info("hello");
  ASSERT_EQ(on_host.Records().size(), 1u);
  EXPECT_EQ(FieldOf(on_host.Records()[0], "prefix"), "OIB INITIALIZER");
  // The initializer's entry moved with SetLogger, so nothing may reach the logger it was first
  // built on.
  EXPECT_TRUE(on_own.Records().empty());
  // SetLogger keeps only the address of `host`, a local, so the shared logger is switched back
  // before `host` is destroyed.
  log::SetLogger(log::Own());
}

TEST(BrokerLog, RawLoggerWritesMessageAlone) {
  std::string written;
  log::Raw().SetSink([&](std::string_view line) { written += line; }, false);
  log::Raw().WithField("k", "v").Info("abc");
  EXPECT_EQ(written, "abc");
}

}  // namespace
}  // namespace orv::identitybroker
