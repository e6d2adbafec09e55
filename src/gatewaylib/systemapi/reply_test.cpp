/*
 * Checks the exact text and status the JSON writer produces, and how the method filter and the
 * header wrapper behave when nested.
 */
#include "gatewaylib/systemapi/reply.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::systemapi {
namespace {

TEST(SystemApiReply, WriterEscapesHtmlAndEndsWithANewline) {
  platform::http::Response response;
  DoJSONWrite(response, ErrorAnswer(418, "<b>&</b>"));
  EXPECT_EQ(response.Status(), 418);
  EXPECT_EQ(response.Body(),
            "{\"status\":\"error\",\"message\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n");
}

TEST(SystemApiReply, AllowMethodsAndSecureHeaders) {
  int called = 0;
  // The header wrapper is outermost, so the 405 replies must carry its headers too.
  auto handler = AddSecureAndCacheHeaders(AllowMethods(
      [&](platform::http::Request&, platform::http::Response&) { ++called; }, {"GET", "POST"}));
  for (const auto& [method, status] :
       std::vector<std::pair<std::string, int>>{{"GET", 200}, {"get", 405}, {"PUT", 405}}) {
    platform::http::Request request;
    request.method = method;
    platform::http::Response response;
    // A value set beforehand shows that the wrapper replaces the header: appending would leave two
    // values.
    response.Header().Set("Pragma", "old");
    handler(request, response);
    EXPECT_EQ(response.Status(), status) << method;
    EXPECT_EQ(response.Header().Values("Pragma").size(), 1u);
    EXPECT_EQ(response.Header().Get("Pragma"), "no-cache");
    EXPECT_EQ(response.Header().Get("Strict-Transport-Security"),
              "max-age=63072000; includeSubDomains");
  }
  // Of the three requests only "GET" gets through; "get" fails on case alone.
  EXPECT_EQ(called, 1);
}

}  // namespace
}  // namespace orv::gatewaylib::systemapi
