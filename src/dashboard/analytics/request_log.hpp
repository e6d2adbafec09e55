#pragma once
// The request-log browser: the newest stored request records of an organisation, narrowed by
// time range, key, API and response code.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"
#include "lib/record/time.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::analytics {

// A query reads at most this many records, newest first.
inline constexpr std::int64_t kMaxLogRecords = 1000;

struct LogRequest {
  record::Time StartTimeStamp;
  record::Time EndTimeStamp;
  std::string ForKey;
  std::string ForAPI;
  bool ErrorsOnly = false;
  std::string ErrorCode;
  bool SuccessOnly = false;
};

struct GeoCountry {
  std::string ISOCode;
};
ORV_RECORD(GeoCountry, (ISOCode, "ISOCode", Bson("isocode")));

struct GeoCity {
  std::uint32_t GeoNameID = 0;
  std::map<std::string, std::string> Names;
};
ORV_RECORD(GeoCity, (GeoNameID, "GeoNameID", Bson("geonameid")), (Names, "Names", Bson("names")));

struct GeoLocation {
  double Latitude = 0;
  double Longitude = 0;
  std::string TimeZone;
};
ORV_RECORD(GeoLocation, (Latitude, "Latitude", Bson("latitude")),
           (Longitude, "Longitude", Bson("longitude")), (TimeZone, "TimeZone", Bson("timezone")));

struct GeoData {
  GeoCountry Country;
  GeoCity City;
  GeoLocation Location;
};
ORV_RECORD(GeoData, (Country, "Country", Bson("country")), (City, "City", Bson("city")),
           (Location, "Location", Bson("location")));

struct LogRecord {
  std::string Method;
  std::string Host;
  std::string Path;
  std::string RawPath;
  std::int64_t ContentLength = 0;
  std::string UserAgent;
  int ResponseCode = 0;
  std::string APIKey;
  record::Time TimeStamp;
  std::string APIVersion;
  std::string APIName;
  std::string APIID;
  std::string OrgID;
  std::string OauthID;
  std::int64_t RequestTime = 0;
  std::string RawRequest;
  std::string RawResponse;
  std::string IPAddress;
  GeoData Geo;
  std::vector<std::string> Tags;
};
ORV_RECORD(LogRecord, (Method, "Method", Bson("method")), (Host, "Host", Bson("host")),
           (Path, "Path", Bson("path")), (RawPath, "RawPath", Bson("rawpath")),
           (ContentLength, "ContentLength", Bson("contentlength")),
           (UserAgent, "UserAgent", Bson("useragent")),
           (ResponseCode, "ResponseCode", Bson("responsecode")), (APIKey, "APIKey", Bson("apikey")),
           (TimeStamp, "TimeStamp", Bson("timestamp")),
           (APIVersion, "APIVersion", Bson("apiversion")), (APIName, "APIName", Bson("apiname")),
           (APIID, "APIID", Bson("apiid")), (OrgID, "OrgID", Bson("orgid")),
           (OauthID, "OauthID", Bson("oauthid")), (RequestTime, "RequestTime", Bson("requesttime")),
           (RawRequest, "RawRequest", Bson("rawrequest")),
           (RawResponse, "RawResponse", Bson("rawresponse")),
           (IPAddress, "IPAddress", Bson("ipaddress")), (Geo, "Geo", Bson("geo")),
           (Tags, "Tags", Bson("tags")));

// Reads a form value of the request ("" when absent).
using FormValue = std::function<std::string(std::string_view)>;

// "start" and "end" are whole seconds since the epoch ("end" absent: now); an error when
// either is not a whole number.
Result<LogRequest> ParseLogRequest(const FormValue& form, record::Time now);

// The store filter of a log request.
platform::docstore::Document LogFilter(const LogRequest& request);

// The collection the records of an organisation are in.
std::string LogCollection(std::string_view org_id, bool sharded);

// The newest matching records (at most kMaxLogRecords) of the organisation (of every
// organisation when org_id is empty).
Result<std::vector<LogRecord>> ReadLogRecords(platform::docstore::Database& db,
                                              std::string_view org_id, const LogRequest& request,
                                              bool sharded);

// The answer {"data": records (null when none), "pages": n}.
std::string LogAnswerJson(const std::vector<LogRecord>& records, std::int64_t pages);

}  // namespace orv::dashboard::analytics
