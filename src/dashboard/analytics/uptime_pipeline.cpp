/*
 * Builds the aggregation stages that turn stored uptime checks into rows of hits, successes,
 * errors and mean request time. Checks are matched by time and filters, cut down to the needed
 * columns, sorted newest first and grouped. The columns asked for go into the projection and the
 * group key together, so the two must be complete before the stages are put together.
 */
#include "dashboard/analytics/field_paths.hpp"
#include "dashboard/analytics/pipelines.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::DateTime;
using docstore::Document;

Stages UptimePipeline(const Query& query, const std::optional<Stage>& pre_group) {
  TimeRange range = RangeOf(query);
  // The range is in seconds and DateTime in milliseconds. Both ends are included.
  Document match{{"timestamp", Document{{"$gte", DateTime{range.start_seconds * 1000}},
                                        {"$lte", DateTime{range.end_seconds * 1000}}}}};
  AddFilters(match, query, {.url = true});

  Document project{{"Year", "$year"},
                   {"Code", "$responsecode"},
                   {"Timestamp", "$timestamp"},
                   {"RequestTime", "$requesttime"}};
  // Becomes the _id of the group. With no column added the checks fall into one row.
  Document key;
  const auto& g = query.Group;
  if (g.Key) AddColumn(project, key, "Apikey", "apikey");
  if (g.Path) AddColumn(project, key, "Path", "path");
  if (g.Errors) AddColumn(project, key, "ResponseCode", "responsecode");
  if (g.URL) AddColumn(project, key, "URL", "url");
  AddTimeColumns(project, key, query.Resolution);

  // Takes the key as it stands here, so columns have to be added above.
  Document group{{"_id", key},
                 {"Hits", Document{{"$sum", 1}}},
                 {"RequestAvg", Document{{"$avg", "$RequestTime"}}}};
  AppendSuccessAndErrorColumns(group, "$Code");
  // $first gives the newest time only because the checks are sorted by Timestamp, descending,
  // before they are grouped.
  group.Append("LastTimeStamp", Document{{"$first", "$Timestamp"}});

  Stages stages = {Document{{"$match", std::move(match)}},
                   Document{{"$project", std::move(project)}},
                   Document{{"$sort", Document{{"Timestamp", -1}}}}};
  // Runs after the projection, so it has to use the projected names ("Code", not "responsecode"),
  // and it must keep the order for LastTimeStamp.
  if (pre_group) stages.push_back(*pre_group);
  stages.push_back(Document{{"$group", std::move(group)}});
  // Without this stage the order of the rows is left open.
  if (query.Sort.Enable) {
    stages.push_back(Document{{"$sort", Document{{std::string(SortColumn(query.Sort.By)), -1}}}});
  }
  return stages;
}

}  // namespace orv::dashboard::analytics
