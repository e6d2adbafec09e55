#pragma once
// One record per answered or refused request, put on the queue that the analytics writers
// drain. No record is dropped: one that finds the queue at its size (records_buffer_size)
// still goes in, and wakes the writers to drain it at once rather than at their next idle
// check, so a request does not wait for them; only past `kOverflowFactor` times that size (the
// writers far behind) does a put wait for room, while writers run. With none running (before
// the node's start, after its stop) a record past that bound is dropped and counted: nothing
// would ever drain it. The success handler (proxy/) and the error handler (middleware/) both
// fill records here, so it stands below both.
//
//   auto r = BuildRecord(request, context, definition, conf, request.path, ip, 200);
//   AnalyticsQueue::Global().Put(std::move(r));
//   auto records = AnalyticsQueue::Global().Drain(100);
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "gatewaylib/analytics/geo_network.hpp"
#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/ctx/context.hpp"
#include "lib/record/json.hpp"
#include "lib/record/time.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::analytics {

struct Latency {
  std::int64_t Total = 0;     // ms, the whole proxy call
  std::int64_t Upstream = 0;  // ms, waiting for the upstream
};
ORV_RECORD(Latency, (Total, "total"), (Upstream, "upstream"));

struct AnalyticsRecord {
  std::string Method;
  std::string Host;
  std::string Path;
  std::string RawPath;
  std::int64_t ContentLength = 0;
  std::string UserAgent;
  int Day = 0;
  int Month = 0;
  int Year = 0;
  int Hour = 0;
  int ResponseCode = 0;
  std::string APIKey;
  record::Time TimeStamp;
  std::string APIVersion;
  std::string APIName;
  std::string APIID;
  std::string OrgID;
  std::string OauthID;
  std::int64_t RequestTime = 0;
  analytics::Latency Latency;
  std::string RawRequest;   // Base64 of the request as sent, credentials redacted
  std::string RawResponse;  // Base64 of the answer
  std::string IPAddress;
  GeoData Geo;  // zero unless GeoIP is on (GetGeo)
  NetworkStats Network;
  std::vector<std::string> Tags;
  std::string Alias;
  bool TrackPath = false;
  record::Time ExpireAt;
};
ORV_RECORD(AnalyticsRecord, (Method, "method"), (Host, "host"), (Path, "path"),
           (RawPath, "raw_path"), (ContentLength, "content_length"), (UserAgent, "user_agent"),
           (Day, "day"), (Month, "month"), (Year, "year"), (Hour, "hour"),
           (ResponseCode, "response_code"), (APIKey, "api_key"), (TimeStamp, "timestamp"),
           (APIVersion, "api_version"), (APIName, "api_name"), (APIID, "api_id"),
           (OrgID, "org_id"), (OauthID, "oauth_id"), (RequestTime, "request_time"),
           (Latency, "latency"), (RawRequest, "raw_request"), (RawResponse, "raw_response"),
           (IPAddress, "ip_address"), (Geo, "geo"), (Network, "network"), (Tags, "tags"),
           (Alias, "alias"),
           (TrackPath, "track_path"), (ExpireAt, "expireAt"));

class AnalyticsQueue {
 public:
  explicit AnalyticsQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}
  // The node's queue, sized by analytics_config.records_buffer_size (1000 when unset) on
  // first use.
  static AnalyticsQueue& Global();

  // Queues the record (see above: waits only past the overflow bound); false (and counted)
  // when it was dropped.
  bool Put(AnalyticsRecord record);
  std::vector<AnalyticsRecord> Drain(std::size_t max);
  // The writers that drain the queue: a put past the overflow bound waits for them only while
  // there are some.
  void WritersStarted(int count);
  void WritersStopped(int count);
  std::uint64_t Dropped() const { return dropped_.load(); }
  // Returns once the queue holds its size or more, `wait` has passed, or `stop` is requested
  // (the writers' idle wait).
  void WaitForRecords(std::stop_token stop, std::chrono::milliseconds wait);
  std::size_t Size() const;
  // Puts that found the queue at its size and woke the writers.
  std::uint64_t Overflows() const { return overflows_.load(); }

  static constexpr std::size_t kOverflowFactor = 64;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any filled_;  // the queue reached its size
  std::condition_variable room_;        // the queue went below its overflow bound
  std::deque<AnalyticsRecord> records_;
  std::size_t capacity_;
  int writers_ = 0;
  std::atomic<std::uint64_t> overflows_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

// The request in HTTP/1.1 wire form with the values of Authorization, Proxy-Authorization,
// Cookie and the credential parameters of the query ("key", "access_token", "api_key",
// "password", "secret", "token") replaced by "[redacted]"; also of every header and query
// parameter named in `credential_names` (the API's own key header and parameter names).
std::string RedactedRawRequest(const platform::http::Request& request,
                               const std::vector<std::string>& credential_names = {});

// Whether records of the request carry the raw request and answer: the API's, the session's
// or the node's detailed recording.
bool RecordDetail(const apidef::APIDefinition& definition, const ctx::RequestContext& context,
                  const config::Config& conf);

// The node's local time of `time`, whose day, month, year and hour (and minute) records carry.
std::tm LocalTimeOf(const record::Time& time);

// Whether the client address is on `analytics_config.ignored_ips`.
bool IgnoredIP(const config::Config& conf, std::string_view ip);

// The fields a record of the request has whatever its outcome: time, request, API, key,
// session tags, tracked path (else `path`), the raw request when detailed. Timings and the raw
// answer are the caller's; geo data, expiry and the normalised path the RecordFinisher's.
AnalyticsRecord BuildRecord(const platform::http::Request& request,
                            const ctx::RequestContext& context,
                            const apidef::APIDefinition& definition, const config::Config& conf,
                            std::string_view path, std::string ip, int code);

}  // namespace orv::gatewaylib::analytics
