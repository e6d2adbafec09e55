/*
 * Checks the field filter and both name conversions against small tables of expected results.
 */
#include "platform/http/h2/h2_fields.hpp"

#include <gtest/gtest.h>

namespace orv::platform::http::detail {
namespace {

// Mixed-case names show that case does not matter, and "X-Connection-Id" that a name must match as
// a whole.
TEST(Http2Fields, ConnectionFieldsStayBehind) {
  const struct {
    const char* name;
    const char* value;
    bool stays;
  } cases[] = {
      {"Connection", "keep-alive", true}, {"keep-alive", "timeout=5", true},
      {"Proxy-Connection", "x", true},    {"Transfer-Encoding", "chunked", true},
      {"Upgrade", "websocket", true},     {"Host", "example.com", true},
      {"Content-Length", "12", true},     {"TE", "gzip", true},
      {"te", "trailers", false},          {"Accept", "*/*", false},
      {"X-Connection-Id", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StaysOffHttp2(c.name, c.value), c.stays) << c.name;
}

TEST(Http2Fields, NamesChangeCaseBothWays) {
  std::string out;
  LowerFieldName("X-Forwarded-For", out);
  EXPECT_EQ(out, "x-forwarded-for");
  const struct {
    const char* given;
    const char* canonical;
  } cases[] = {{"content-type", "Content-Type"}, {"x-b3-traceid", "X-B3-Traceid"},
               {"etag", "Etag"}, {"WWW-AUTHENTICATE", "Www-Authenticate"}, {"-x", "-X"}};
  // The same string is reused from case to case, so text left over from the previous name would
  // show up as a failure. "-x" covers a name whose first letter follows a hyphen.
  for (const auto& c : cases) {
    CanonicalFieldName(c.given, out);
    EXPECT_EQ(out, c.canonical) << c.given;
  }
}

}  // namespace
}  // namespace orv::platform::http::detail
