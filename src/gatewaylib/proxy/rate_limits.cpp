/*
 * Answers a request with the quota and rate figures of the session in its context, or with 400
 * when it has none.
 */
#include "gatewaylib/proxy/rate_limits.hpp"

namespace orv::gatewaylib::proxy {
namespace {

void WriteJson(platform::http::Response& response, int status, const std::string& json) {
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(status);
  response.Write(json);
  response.Write("\n");
}

}  // namespace

void UserRatesCheck(middleware::Exchange& x) {
  const auto& session = x.context.Session();
  if (!session) {
    return WriteJson(x.response, 400,
                     R"({"status":"error","message":"No session found for this request"})");
  }
  // Only these five values are copied, which keeps the session's other fields out of the reply; a
  // field added here becomes visible to clients.
  PublicSession reply{
      .Quota = {.QuotaMax = session->QuotaMax,
                .QuotaRemaining = session->QuotaRemaining,
                .QuotaRenews = session->QuotaRenews},
      .RateLimit = {.Rate = session->Rate, .Per = session->Per}};
  WriteJson(x.response, 200, record::ToJson(reply));
}

}  // namespace orv::gatewaylib::proxy
