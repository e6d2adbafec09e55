#include "dashboard/analytics/field_paths.hpp"
#include "dashboard/analytics/pipelines.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::DateTime;
using docstore::Document;

namespace {

void AddFilters(Document& match, const Query& query) {
  const auto& m = query.Match;
  if (!m.Key.empty()) match.Set("apikey", m.Key);
  if (!m.In.empty()) match.Set("apikey", KeySearchCondition(m.In));
  if (!m.Path.empty()) match.Set("path", m.Path);
  if (m.Errors) match.Set("responsecode", Document{{"$gte", 400}});
  if (!m.URL.empty()) match.Set("url", m.URL);
  if (!m.APIID.empty()) match.Set("apiid", m.APIID);
  if (m.OwnedAPIIDs && m.APIID.empty()) match.Set("apiid", OneOf(*m.OwnedAPIIDs));
  if (!m.ApiVersion.empty()) match.Set("apiversion", m.ApiVersion);
  if (!m.OrgID.empty()) match.Set("orgid", m.OrgID);
  if (!m.OAuthId.empty()) match.Set("oauthid", m.OAuthId);
  if (!m.Tags.empty()) match.Set("tags", OneOf(m.Tags));
}

void Column(Document& project, Document& key, const char* column, const char* field) {
  project.Set(column, std::string("$") + field);
  key.Set(column, std::string("$") + column);
}

}  // namespace

Stages UptimePipeline(const Query& query, const std::optional<Stage>& pre_group) {
  TimeRange range = RangeOf(query);
  Document match{{"timestamp", Document{{"$gte", DateTime{range.start_seconds * 1000}},
                                        {"$lte", DateTime{range.end_seconds * 1000}}}}};
  AddFilters(match, query);

  Document project{{"Year", "$year"},
                   {"Code", "$responsecode"},
                   {"Timestamp", "$timestamp"},
                   {"RequestTime", "$requesttime"}};
  Document key;
  const auto& g = query.Group;
  if (g.Key) Column(project, key, "Apikey", "apikey");
  if (g.Path) Column(project, key, "Path", "path");
  if (g.Errors) Column(project, key, "ResponseCode", "responsecode");
  if (g.URL) Column(project, key, "URL", "url");
  AddTimeColumns(project, key, query.Resolution);

  Document group{{"_id", key},
                 {"Hits", Document{{"$sum", 1}}},
                 {"RequestAvg", Document{{"$avg", "$RequestTime"}}}};
  AppendSuccessAndErrorColumns(group, "$Code");
  group.Append("LastTimeStamp", Document{{"$first", "$Timestamp"}});

  Stages stages = {Document{{"$match", std::move(match)}},
                   Document{{"$project", std::move(project)}},
                   Document{{"$sort", Document{{"Timestamp", -1}}}}};
  if (pre_group) stages.push_back(*pre_group);
  stages.push_back(Document{{"$group", std::move(group)}});
  if (query.Sort.Enable) {
    stages.push_back(Document{{"$sort", Document{{std::string(SortColumn(query.Sort.By)), -1}}}});
  }
  return stages;
}

}  // namespace orv::dashboard::analytics
