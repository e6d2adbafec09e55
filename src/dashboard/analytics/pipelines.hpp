#pragma once
// The stage documents of the three analytics pipelines, built from a query: raw request
// records, hourly aggregate documents and uptime checks. Building never fails; running them
// is slice.hpp's work.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/analytics/query.hpp"
#include "platform/docstore/value.hpp"

namespace orv::dashboard::analytics {

using Stage = platform::docstore::Document;
using Stages = std::vector<Stage>;

inline constexpr std::string_view kRawCollection = "orv_analytics";
inline constexpr std::string_view kRawCollectionPrefix = "z_orv_analyticz_";
inline constexpr std::string_view kAggregateCollection = "orv_analytics_aggregates";
inline constexpr std::string_view kAggregateCollectionPrefix = "z_orv_analyticz_aggregate_";
inline constexpr std::string_view kUptimeCollection = "orv_uptime_analytics";
// The member in which the writer marks the organisation of a record or aggregate document.
inline constexpr std::string_view kOrgField = "orgid";

// Raw request records: the organisation's own collection when `sharded` and the query names
// an organisation.
std::string RawCollection(const Query& query, bool sharded);
Stages RawPipeline(const Query& query);

// Hourly aggregate documents. In the shared collection the match also keeps only the
// query's organisation.
std::string AggregateCollection(const Query& query, bool sharded);
Stages AggregatePipeline(const Query& query, const std::optional<Stage>& pre_group,
                         bool shared_collection);

// The list an aggregate query unwinds (empty: none) and the prefix of its counter paths
// ("$total", "$apiid.a1", "$lists.apikeys", ...).
struct AggregateTarget {
  std::string list_path;
  std::string prefix;
};
AggregateTarget ChooseAggregateTarget(const Query& query);

Stages UptimePipeline(const Query& query, const std::optional<Stage>& pre_group);

// The condition that a field holds one of the texts: {"$in": [...]}.
Stage OneOf(const std::vector<std::string>& items);

// The condition on "apikey" of a key search: the text matched literally, without regard to
// case; a text longer than kMaxSearchLength matches nothing.
Stage KeySearchCondition(std::string_view text);

// The filters of the query's match that every kind of record answers, and those only some
// record kinds hold the members for.
struct RecordFilters {
  bool url = false;      // Match.URL on "url"
  bool country = false;  // Match.Country on "geo.country.isocode"
  bool lists = false;    // Match.Keys on "apikey" and Match.OAuthIdList on "oauthid"
};
void AddFilters(Stage& match, const Query& query, const RecordFilters& extras);

// Adds `column` to the projection (from the stored `field`) and to the group key.
void AddColumn(Stage& project, Stage& key, const char* column, const char* field);

// The time columns of a resolution ("hour", "day", "month"; any other adds none) in the
// projection (from the stored "year", "month", ...) and in the group key.
void AddTimeColumns(Stage& project, Stage& key, std::string_view resolution);

// The $group columns that count successes (200 to 207) and errors (400 and more) of a
// response-code column ("$Code").
void AppendSuccessAndErrorColumns(Stage& group, std::string_view code_column);

}  // namespace orv::dashboard::analytics
