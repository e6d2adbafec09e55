#pragma once
// One uptime record: the result of one uptime check of an upstream host, appended (MessagePack,
// EncodeMsgPack) to the Redis list "orv-uptime-analytics", from which the uptime analytics of
// the management server are filled. Member names are the keys of the encoded map.
#include <cstdint>
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/time.hpp"

namespace orv::gatewaylib::analytics {

inline constexpr std::string_view kUptimeAnalyticsKeyName = "orv-uptime-analytics";

struct UptimeReportData {
  std::string URL;
  std::int64_t RequestTime = 0;  // whole milliseconds
  int ResponseCode = 0;          // 521 for a TCP error
  bool TCPError = false;
  bool ServerError = false;  // the status before the 521 substitution is above 200
  int Day = 0;
  int Month = 0;
  int Year = 0;
  int Hour = 0;
  int Minute = 0;
  record::Time TimeStamp;
  record::Time ExpireAt;
  std::string APIID;
  std::string OrgID;

  // ExpireAt = now + `seconds`; 0 means 100 years of 365 days.
  void SetExpiry(std::int64_t seconds);
};
ORV_RECORD(UptimeReportData, (URL, "url"), (RequestTime, "request_time"),
           (ResponseCode, "response_code"), (TCPError, "tcp_error"),
           (ServerError, "server_error"), (Day, "day"), (Month, "month"), (Year, "year"),
           (Hour, "hour"), (Minute, "minute"), (TimeStamp, "timestamp"), (ExpireAt, "expireAt"),
           (APIID, "api_id"), (OrgID, "org_id"));

}  // namespace orv::gatewaylib::analytics
