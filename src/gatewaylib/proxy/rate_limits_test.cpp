#include <gtest/gtest.h>

#include "gatewaylib/proxy/rate_limits.hpp"

namespace orv::gatewaylib::proxy {
namespace {

TEST(UserRatesCheck, AnswersTheSessionsQuotaAndRate) {
  middleware::ApiContext api;
  platform::http::Request request;
  platform::http::Response response;
  ctx::RequestContext context;
  auto session = std::make_shared<user::SessionState>();
  session->QuotaMax = 10000000000;  // past 32 bits
  session->QuotaRemaining = 7;
  session->QuotaRenews = 1700000000;
  session->Rate = 2.5;
  session->Per = 0.5;
  ASSERT_TRUE(context.SetSession(session, "k1", false));
  middleware::Exchange x{request, response, context, api};
  UserRatesCheck(x);
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.Header().Get("Content-Type"), "application/json");
  EXPECT_EQ(response.Body(),
            "{\"quota\":{\"quota_max\":10000000000,\"quota_remaining\":7,"
            "\"quota_renews\":1700000000},\"rate_limit\":{\"requests\":2.5,\"per_unit\":0.5}}\n");
}

TEST(UserRatesCheck, WithoutASessionIsAnError) {
  middleware::ApiContext api;
  platform::http::Request request;
  platform::http::Response response;
  ctx::RequestContext context;
  middleware::Exchange x{request, response, context, api};
  UserRatesCheck(x);
  EXPECT_EQ(response.Status(), 400);
  EXPECT_EQ(record::ParseJson(response.Body())->at("status"), "error");
}

}  // namespace
}  // namespace orv::gatewaylib::proxy
