#include "gatewaylib/proxy/rate_limits.hpp"

#include "gatewaylib/proxy/json_reply.hpp"

namespace orv::gatewaylib::proxy {

void UserRatesCheck(middleware::Exchange& x) {
  const auto& session = x.context.Session();
  if (!session) {
    return WriteJson(x.response, 400,
                     R"({"status":"error","message":"No session found for this request"})");
  }
  PublicSession reply{
      .Quota = {.QuotaMax = session->QuotaMax,
                .QuotaRemaining = session->QuotaRemaining,
                .QuotaRenews = session->QuotaRenews},
      .RateLimit = {.Rate = session->Rate, .Per = session->Per}};
  WriteJson(x.response, 200, record::ToJson(reply));
}

}  // namespace orv::gatewaylib::proxy
