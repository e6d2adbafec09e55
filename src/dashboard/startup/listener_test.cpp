/*
 * Checks, row by row, which requests the listener may answer on its I/O threads.
 */
#include "dashboard/startup/listener.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::startup {
namespace {

TEST(InlineAnswers, OnlyTheHealthCheckAndEmbeddedFilesSkipTheHandlerPool) {
  config::Config conf;
  // The name is configured without a slash but requested as "/status".
  conf.HealthCheckEndpointName = "status";
  struct Case {
    std::string method, path;
    bool dev;
    bool inline_answer;
  };
  // The rows with a hashed script name need that very file in the embedded web client, so they
  // must follow when the client's build changes the name. The row with ".." shows that the path is
  // cleaned before the look-up.
  const Case cases[] = {
      {"GET", "/status", false, true},
      {"HEAD", "/status", true, true},
      {"POST", "/status", false, false},
      {"GET", "/hello", false, false},
      {"GET", "/assets/app.36dfb63d4866abba6f2b.js", false, true},
      {"GET", "/assets/../assets/app.36dfb63d4866abba6f2b.js", false, true},
      {"GET", "/assets/app.36dfb63d4866abba6f2b.js", true, false},  // from disk in developer mode
      {"GET", "/assets", false, false},                             // a directory
      {"GET", "/assets/missing.js", false, false},
      {"GET", "/api/users", false, false},
  };
  for (const auto& c : cases) {
    platform::http::Request request;
    request.method = c.method;
    request.path = c.path;
    EXPECT_EQ(InlineAnswers(conf, c.dev)(request), c.inline_answer) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace orv::dashboard::startup
