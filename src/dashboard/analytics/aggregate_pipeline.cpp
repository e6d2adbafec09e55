/*
 * Builds the aggregation that turns stored analytics documents into rows of hits, errors and
 * latencies for a Query. ChooseAggregateTarget joins the list chosen by the grouping with the item
 * chosen by the filters into one field path, and AggregatePipeline puts that path in front of the
 * values it groups and sums. A path into a list needs an unwind on the same path before the group
 * stage, so path and stages have to change together. AggregateCollection names the collection that
 * holds the documents.
 */
#include <array>

#include "dashboard/analytics/field_paths.hpp"
#include "dashboard/analytics/log.hpp"
#include "dashboard/analytics/pipelines.hpp"
#include "lib/base64/base64.hpp"
#include "platform/docstore/value.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::Array;
using docstore::DateTime;
using docstore::Document;

namespace {

// The order of the tests decides, since several can hold at once: APIID and Path with a Key filter
// must give keyendpoints before the plain APIID test further down can answer apiid. An empty
// result means that no list is read; the caller then takes a single object such as $total and
// skips the unwind.
std::string ListPath(const Query& q) {
  const auto& g = q.Group;
  const auto& m = q.Match;
  if (g.APIID && g.Path && !m.Key.empty()) return "$lists.keyendpoints";
  if (g.APIEndpoint) return "$lists.apiendpoints";
  if (g.APIID && g.Path && !m.OAuthId.empty()) return "$lists.oauthendpoints";
  if (!m.APIID.empty() && !m.OAuthId.empty()) return "$lists.oauthendpoints";
  if (g.Key) return "$lists.apikeys";
  if (g.Country) return "$lists.geo";
  if (g.APIID) return "$lists.apiid";
  if (g.Path) return "$lists.endpoints";
  return "";
}

struct Dimension {
  std::string prefix;  // "$apikeys.k1"
  std::string item;    // "k1"
};

// The first filter of the query that names one item of a dimension.
std::optional<Dimension> FirstDimension(const Query& q) {
  const auto& m = q.Match;
  auto log = Log();
  auto make = [](const char* dimension, std::string item) {
    return Dimension{std::string(dimension) + item, item};
  };
  if (!m.Key.empty()) return make("$apikeys.", EscapeFieldName(m.Key));
  log.Debug("Version string is: " + m.ApiVersion);
  if (!m.ApiVersion.empty()) {
    // The member name is the base64 of API id and version together, without padding: a1 and v give
    // a1:v, encoded YTE6dg==, and the path $versions.YTE6dg. This has to come before the plain
    // APIID test, which would otherwise ignore the version.
    std::string joined = m.APIID + ":" + m.ApiVersion;
    std::string encoded = base64::StdEncode(joined);
    std::string trimmed = base64::RawStdEncode(joined);
    log.Debug(joined);
    log.Debug(encoded);
    log.Debug(trimmed);
    return make("$versions.", trimmed);
  }
  if (!m.OAuthId.empty()) return make("$oauthids.", EscapeFieldName(m.OAuthId));
  if (!m.APIID.empty()) return make("$apiid.", EscapeFieldName(m.APIID));
  if (!m.Country.empty()) return make("$geo.", EscapeFieldName(m.Country));
  if (!m.Path.empty()) return make("$endpoints.", EscapeFieldName(m.Path));
  if (!m.APIEndpoint.empty()) return make("$apiendpoints.", EscapeFieldName(m.APIEndpoint));
  // An empty tag names no stored member; the first tag that is not empty counts.
  for (const auto& tag : m.Tags) {
    if (!tag.empty()) return make("$tags.", EscapeFieldName(tag));
  }
  return std::nullopt;
}

// Only the first matching grouping sets the key, so Errors together with Path groups by response
// code alone. The pair APIID and Path must be tested before either one by itself.
void SetGroupKey(Document& key, const Query& q, const std::string& prefix) {
  const auto& g = q.Group;
  std::string id = prefix + ".identifier";
  std::string human = prefix + ".humanidentifier";
  if (g.Key) {
    key.Set("Apikey", id);
    key.Set("Alias", human);
  } else if (g.Errors) {
    key.Set("ResponseCode", prefix + ".errorlist.code");
  } else if (g.Country) {
    key.Set("IsoCode", id);
  } else if (g.APIID && g.Path) {
    key.Set("Endpoint", id);
  } else if (g.APIID) {
    key.Set("APIID", id);
    key.Set("APIName", human);
  } else if (g.Path) {
    key.Set("Path", id);
  } else if (g.APIEndpoint) {
    key.Set("Path", human);
  }
}

// The resolution says how many leading date parts enter the key: day takes Year, Month and Day. An
// unknown or empty resolution takes none, which folds the whole range into one row per group.
void SetTimeKey(Document& key, std::string_view resolution) {
  int parts = resolution == "hour"    ? 4
              : resolution == "day"   ? 3
              : resolution == "month" ? 2
              : resolution == "year"  ? 1
                                      : 0;
  static constexpr std::array<std::pair<const char*, const char*>, 4> kParts = {
      {{"Year", "$timeid.year"},
       {"Month", "$timeid.month"},
       {"Day", "$timeid.day"},
       {"Hour", "$timeid.hour"}}};
  for (int i = 0; i < parts; ++i) key.Set(kParts[i].first, kParts[i].second);
}

}  // namespace

std::string AggregateCollection(const Query& query, bool sharded) {
  if (sharded && !query.Match.OrgID.empty()) {
    return std::string(kAggregateCollectionPrefix) + query.Match.OrgID;
  }
  return std::string(kAggregateCollection);
}

AggregateTarget ChooseAggregateTarget(const Query& query) {
  AggregateTarget target;
  target.list_path = ListPath(query);
  auto log = Log();
  log.Debug("GroupKey is: " + target.list_path);
  auto dimension = FirstDimension(query);
  if (dimension) {
    if (!target.list_path.empty()) {
      // The list replaces the dimension's own prefix, so only the item is used: $lists.apikeys and
      // k1 give $lists.apikeys.k1.
      target.prefix = target.list_path + "." + dimension->item;
      log.Debug("New prefix is: " + target.prefix);
    } else {
      target.prefix = dimension->prefix;
    }
  } else {
    target.prefix = target.list_path.empty() ? "$total" : target.list_path;
    log.Debug("Totals new prefix is: " + target.prefix);
  }
  return target;
}

Stages AggregatePipeline(const Query& query, const std::optional<Stage>& pre_group,
                         bool shared_collection) {
  TimeRange range = RangeOf(query);
  Document match{{"timestamp", Document{{"$gte", DateTime{range.start_seconds * 1000}},
                                        {"$lte", DateTime{range.end_seconds * 1000}}}}};
  // In a collection shared by organisations this filter keeps the documents of the others out of
  // the sums.
  if (shared_collection && !query.Match.OrgID.empty()) {
    match.Set(kOrgField, query.Match.OrgID);
  }

  AggregateTarget target = ChooseAggregateTarget(query);
  const std::string& p = target.prefix;
  auto path = [&](const char* member) { return p + "." + member; };

  Document key;
  SetGroupKey(key, query, p);
  SetTimeKey(key, query.Resolution);

  Document group{{"_id", key}};
  if (query.Group.Errors) {
    std::string count = path("errorlist") + ".count";
    group.Append("Hits", Document{{"$sum", count}});
    group.Append("Error", Document{{"$sum", count}});
  } else {
    group.Append("Hits", Document{{"$sum", path("hits")}});
    group.Append("RequestAvg", Document{{"$avg", path("requesttime")}});
    group.Append("Success", Document{{"$sum", path("success")}});
    group.Append("Error", Document{{"$sum", path("errortotal")}});
    // $first depends on the descending timestamp sort placed before the group stage: without a
    // pre_group stage it picks the newest lasttime.
    group.Append("LastTimeStamp", Document{{"$first", path("lasttime")}});
    group.Append("MaxUpstreamLatency", Document{{"$max", path("maxupstreamlatency")}});
    group.Append("MinUpstreamLatency", Document{{"$min", path("minupstreamlatency")}});
    group.Append("MaxLatency", Document{{"$max", path("maxlatency")}});
    group.Append("MinLatency", Document{{"$min", path("minlatency")}});
    group.Append("Latency", Document{{"$avg", path("latency")}});
    group.Append("UpstreamLatency", Document{{"$avg", path("upstreamlatency")}});
  }

  Stages stages = {Document{{"$match", std::move(match)}}};
  if (!target.list_path.empty()) stages.push_back(Document{{"$unwind", p}});
  stages.push_back(Document{{"$sort", Document{{"timestamp", -1}}}});
  if (pre_group) stages.push_back(*pre_group);
  // The error list lies inside the item, so it can be unwound only after the list itself. Each
  // code then reaches the group stage as a document of its own.
  if (query.Group.Errors) stages.push_back(Document{{"$unwind", path("errorlist")}});
  stages.push_back(Document{{"$group", std::move(group)}});
  if (!target.list_path.empty()) stages.push_back(Document{{"$sort", Document{{"Hits", -1}}}});
  return stages;
}

}  // namespace orv::dashboard::analytics
