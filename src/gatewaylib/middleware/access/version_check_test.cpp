/*
 * Calls the fixed-reply writer directly, with no spec or exchange, for codes inside and outside
 * the accepted range, and checks the text form of an expiry.
 */
#include <gtest/gtest.h>

#include "gatewaylib/middleware/access/version_check.hpp"

namespace orv::gatewaylib::middleware::access {
namespace {

TEST(VersionCheck, MockReplyCodes) {
  apidef::EndpointMethodMeta reply;
  reply.Headers = {{"x-one", "1"}};
  reply.Data = "body";
  struct Case {
    int code;
    bool ok;
    int status;
  } cases[] = {{202, true, 202}, {0, true, 200}, {1000, false, 0}, {99, false, 0}};
  for (const auto& c : cases) {
    reply.Code = c.code;
    // A new response for each case, so that headers and status left by an earlier one cannot
    // satisfy a later check.
    platform::http::Response response;
    auto written = VersionCheck::DoMockReply(response, reply);
    EXPECT_EQ(written.has_value(), c.ok) << c.code;
    if (c.ok) {
      EXPECT_EQ(response.Status(), c.status);
      EXPECT_EQ(response.Header().Get("X-One"), "1");
    }
  }
  EXPECT_EQ(ExpiryHeaderValue(*apispec::ParseExpiry("2031-03-29 23:59")), "Sat, 29 Mar 2031 23:59:00 UTC");
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::access
