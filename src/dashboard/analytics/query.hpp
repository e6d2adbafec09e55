#pragma once
// The query of one analytics request: time range, resolution, filters, group-by switches and
// sort. Handlers fill it from the request; the pipelines read it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/record/record.hpp"

namespace orv::dashboard::analytics {

// A calendar position in UTC. Parts out of range are normalised as calendar arithmetic does
// (day 0 is the last day of the previous month, month 13 is January of the next year).
struct SimpleDate {
  int Day = 0;
  int Month = 0;
  int Year = 0;
  int Hour = 0;
  bool operator==(const SimpleDate&) const = default;
};
ORV_RECORD(SimpleDate, (Day, "day"), (Month, "month"), (Year, "year"), (Hour, "hour"));

struct Match {
  std::string Path;
  std::string Key;
  std::vector<std::string> Keys;
  bool Errors = false;
  std::string In;
  std::string APIID;
  std::string ApiVersion;
  std::string OrgID;
  std::string OAuthId;
  std::vector<std::string> OAuthIdList;
  std::vector<std::string> Tags;
  std::string URL;
  std::string Country;
  std::string APIEndpoint;
  // With a value, only records of these APIs (the ones a user may see) count, unless APIID
  // names one API.
  std::optional<std::vector<std::string>> OwnedAPIIDs;
  bool operator==(const Match&) const = default;
};
ORV_RECORD(Match, (Path, "Path"), (Key, "Key"), (Keys, "Keys", NullWhenEmpty()), (Errors, "Errors"),
           (In, "In"), (APIID, "APIID"), (ApiVersion, "ApiVersion"), (OrgID, "OrgID"),
           (OAuthId, "OAuthId"), (OAuthIdList, "OAuthIdList", NullWhenEmpty()),
           (Tags, "Tags", NullWhenEmpty()), (URL, "URL"), (Country, "Country"),
           (APIEndpoint, "APIEndpoint"), (OwnedAPIIDs, "OwnedAPIIDs"));

struct Group {
  bool Path = false;
  bool Key = false;
  bool Errors = false;
  bool URL = false;
  bool Country = false;
  bool APIID = false;
  bool APIEndpoint = false;
  bool operator==(const Group&) const = default;
};
ORV_RECORD(Group, (Path, "Path"), (Key, "Key"), (Errors, "Errors"), (URL, "URL"),
           (Country, "Country"), (APIID, "APIID"), (APIEndpoint, "APIEndpoint"));

struct SortQuery {
  std::string By;
  bool Enable = false;
  bool operator==(const SortQuery&) const = default;
};
ORV_RECORD(SortQuery, (By, "By"), (Enable, "Enable"));

struct Query {
  SimpleDate Start;
  SimpleDate End;
  std::string Resolution;
  analytics::Match Match;
  analytics::Group Group;
  SortQuery Sort;
  bool IsUptime = false;
  std::int64_t Skip = 0;
  std::int64_t Limit = 0;
  bool operator==(const Query&) const = default;
};
ORV_RECORD(Query, (Start, "Start"), (End, "End"), (Resolution, "Resolution"), (Match, "Match"),
           (Group, "Group"), (Sort, "Sort"), (IsUptime, "IsUptime"), (Skip, "Skip"),
           (Limit, "Limit"));

// Seconds since the Unix epoch of the date's year, month, day and hour at minute 0, UTC.
std::int64_t UnixSeconds(const SimpleDate& date);

// The range every pipeline reads: from Start's hour to 23 hours 59 minutes after End's.
struct TimeRange {
  std::int64_t start_seconds = 0;
  std::int64_t end_seconds = 0;
};
TimeRange RangeOf(const Query& query);

// The cache key: the MD5 of the query's JSON text, 32 lower-case hexadecimal characters. The
// keys of the last few queries of the calling thread are kept, so a query asked for again is
// not written out and digested again.
Result<std::string> CacheKey(const Query& query);

// Whether the query filters on more than one of key, API, country, path and tag, or searches
// keys: only raw records can answer it. With `say`, tells the debug log what it found.
bool IsMultiMatch(const Query& query, bool say = true);

}  // namespace orv::dashboard::analytics
