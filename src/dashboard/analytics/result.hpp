#pragma once
// The rows of an analytics answer: the group key of a row, the row, the result set, and the
// decoding of one pipeline result document into a row.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/analytics/query.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"
#include "lib/record/time.hpp"
#include "platform/docstore/value.hpp"

namespace orv::dashboard::analytics {

struct ResultId {
  SimpleDate Date;  // written beside the other members
  int Code = 0;
  std::string Path;
  std::string Key;
  std::string Alias;
  std::string URL;
  std::string ISOCountry;
  std::string APIID;
  std::string APIName;
};
ORV_RECORD(ResultId, (Date, "date", Inline()), (Code, "code"), (Path, "path"), (Key, "key"),
           (Alias, "alias"), (URL, "url"), (ISOCountry, "iso_country"), (APIID, "api_id"),
           (APIName, "api_name"));

struct ResultUnit {
  ResultId Id;
  std::int64_t Hits = 0;
  std::int64_t Success = 0;
  std::int64_t Error = 0;
  record::Time TimeStamp;
  double RequestTime = 0;
  double Latency = 0;
  double UpstreamLatency = 0;
  std::int64_t MaxUpstreamLatency = 0;
  std::int64_t MinUpstreamLatency = 0;
  std::int64_t MaxLatency = 0;
  std::int64_t MinLatency = 0;
};
ORV_RECORD(ResultUnit, (Id, "id"), (Hits, "hits"), (Success, "success"), (Error, "error"),
           (TimeStamp, "last_hit"), (RequestTime, "request_time"), (Latency, "latency"),
           (UpstreamLatency, "upstream_latency"), (MaxUpstreamLatency, "max_upstream_latency"),
           (MinUpstreamLatency, "min_upstream_latency"), (MaxLatency, "max_latency"),
           (MinLatency, "min_latency"));

// A result set. `found` tells whether the query produced any row at all: an answer without
// rows writes "data" as null when nothing was found, and as [] when rows were found but the
// caller's row filter removed them all.
struct AggregateAnalyticsData {
  std::vector<ResultUnit> Data;
  std::int64_t Pages = 0;
  bool found = false;
};

// The JSON answer {"data": rows, "pages": n}.
std::string AnswerJson(const AggregateAnalyticsData& set);

// A count: a double cut toward zero, an integer of either width as it is, anything else 0.
std::int64_t UnitToInt(const platform::docstore::Value* value);

// One result document of the request-analytics pipelines as a row; an "Endpoint" that is not
// unpadded Base64 of "API id:path" is an error (the caller skips the row).
Result<ResultUnit> UnpackAggregate(const platform::docstore::Document& doc);

// One result document of the uptime pipeline as a row: only the response code, path, key,
// target and date parts of the group key and the uptime columns are read; the counts must be
// there.
Result<ResultUnit> UnpackUptime(const platform::docstore::Document& doc);

// Ascending by year, month, day and hour; rows of the same hour (and rows without a date)
// keep their order.
void SortByDate(std::vector<ResultUnit>& rows);

}  // namespace orv::dashboard::analytics
