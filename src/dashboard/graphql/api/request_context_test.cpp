/*
 * Checks RequestContext on a single request with repeated, quoted and malformed input.
 */
#include "dashboard/graphql/api/request_context.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::graphql::api {
namespace {

TEST(GraphQLRequestContext, CanonicalHeadersAndCookies) {
  platform::http::Request request;
  request.method = "POST";
  request.target = "/graphql";
  request.headers.Add("Host", "dash.example:3000");
  // Two spellings of one name must end up under one key, with the first value kept.
  request.headers.Add("x-csrf-token", "first");
  request.headers.Add("X-CSRF-TOKEN", "second");
  request.headers.Add("authorization", "key");
  // The second "a", the part without "=" and the one without a name must all disappear.
  request.headers.Add("Cookie", "a=1; session=\"s v\"; a=2; broken; =x");
  request.headers.Add("Cookie", "b=3");
  auto context = RequestContext(request);
  EXPECT_EQ(context["uri"].get<std::string>(), "/graphql");
  EXPECT_EQ(context["method"].get<std::string>(), "POST");
  EXPECT_EQ(context["host"].get<std::string>(), "dash.example:3000");
  EXPECT_EQ(context["headers"]["X-Csrf-Token"].get<std::string>(), "first");
  EXPECT_EQ(context["headers"]["Authorization"].get<std::string>(), "key");
  // Comparing the text checks the order too: cookies stand as first met, with "b" from the second
  // line last.
  EXPECT_EQ(platform::graphql::JsonText(context["cookies"]), R"({"a":"1","session":"s v","b":"3"})");
}

}  // namespace
}  // namespace orv::dashboard::graphql::api
