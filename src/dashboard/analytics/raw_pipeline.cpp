/*
 * Builds the aggregation that answers a query from raw records. RawPipeline matches on time and
 * filters, projects the needed fields to column names, groups them and, if asked, sorts the
 * groups. The helpers fill two documents side by side, the projection and the group key, and both
 * must be complete before the stages are put together. RawCollection separately picks the
 * collection to read.
 */
#include <algorithm>
#include <array>
#include <cstdint>

#include "dashboard/analytics/field_paths.hpp"
#include "dashboard/analytics/pipelines.hpp"
#include "platform/docstore/query/regex.hpp"

namespace orv::dashboard::analytics {

namespace docstore = platform::docstore;
using docstore::Array;
using docstore::Document;
using docstore::Value;

namespace {

// An object id whose first four bytes are the time in seconds and whose others are 0.
docstore::ObjectId IdAtSeconds(std::int64_t seconds) {
  // Clamping keeps a time before 1970 at 0 and a late one at the 32-bit maximum; a plain cast
  // would wrap it to an unrelated time.
  auto s = static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, UINT32_MAX));
  std::array<std::uint8_t, 12> bytes{};
  // The highest byte goes first, so that comparing ids byte by byte orders them by time: 258
  // seconds becomes 0, 0, 1, 2. With the remaining bytes 0, the result is the lowest id of its
  // second.
  bytes[0] = static_cast<std::uint8_t>(s >> 24);
  bytes[1] = static_cast<std::uint8_t>(s >> 16);
  bytes[2] = static_cast<std::uint8_t>(s >> 8);
  bytes[3] = static_cast<std::uint8_t>(s);
  return docstore::ObjectId::FromBytes(bytes);
}

// Alias and APIName become part of the group key along with the key and the API, so records that
// differ only in these names land in separate groups. With no switch set and no time columns, the
// key stays empty and all matched records form one group.
void AddGroupColumns(Document& project, Document& key, const Group& g) {
  if (g.Key) {
    AddColumn(project, key, "Apikey", "apikey");
    AddColumn(project, key, "Alias", "alias");
  }
  if (g.Path) AddColumn(project, key, "Path", "path");
  if (g.Errors) AddColumn(project, key, "ResponseCode", "responsecode");
  if (g.Country) AddColumn(project, key, "IsoCode", "geo.country.isocode");
  if (g.APIID) {
    AddColumn(project, key, "APIID", "apiid");
    AddColumn(project, key, "APIName", "apiname");
  }
}

}  // namespace

// Adds conditions to the caller's match document; an empty string or list adds none. Key, In and
// Keys all write apikey, and OAuthId and OAuthIdList both write oauthid, so the order of these
// lines matters when several are set.
void AddFilters(Document& match, const Query& query, const RecordFilters& extras) {
  const auto& m = query.Match;
  if (!m.Key.empty()) match.Set("apikey", m.Key);
  if (!m.In.empty()) match.Set("apikey", KeySearchCondition(m.In));
  if (!m.Path.empty()) match.Set("path", m.Path);
  if (m.Errors) match.Set("responsecode", Document{{"$gte", 400}});
  if (extras.url && !m.URL.empty()) match.Set("url", m.URL);
  if (!m.APIID.empty()) match.Set("apiid", m.APIID);
  // A missing list sets no limit, but a list that is present and empty becomes an $in over nothing
  // and matches no record. Testing for emptiness here would show everything to a user who may see
  // no API.
  if (m.OwnedAPIIDs && m.APIID.empty()) match.Set("apiid", OneOf(*m.OwnedAPIIDs));
  if (!m.ApiVersion.empty()) match.Set("apiversion", m.ApiVersion);
  if (!m.OrgID.empty()) match.Set("orgid", m.OrgID);
  if (!m.OAuthId.empty()) match.Set("oauthid", m.OAuthId);
  if (extras.country && !m.Country.empty()) match.Set("geo.country.isocode", m.Country);
  // One shared tag is enough for a record to match; it need not carry all of them.
  if (!m.Tags.empty()) match.Set("tags", OneOf(m.Tags));
  if (!extras.lists) return;
  if (!m.Keys.empty()) match.Set("apikey", OneOf(m.Keys));
  if (!m.OAuthIdList.empty()) match.Set("oauthid", OneOf(m.OAuthIdList));
}

// After $project only the new column names exist, so the key refers to the column and not to the
// field. IsoCode is projected from "$geo.country.isocode" and grouped by "$IsoCode".
void AddColumn(Document& project, Document& key, const char* column, const char* field) {
  project.Set(column, std::string("$") + field);
  key.Set(column, std::string("$") + column);
}

void AddTimeColumns(Document& project, Document& key, std::string_view resolution) {
  // A finer resolution includes the coarser parts, so "day" takes Year, Month and Day; with Day
  // alone, the 5th of every month would merge. Any other text gives 0 parts and no split by time.
  int parts = resolution == "hour" ? 4 : resolution == "day" ? 3 : resolution == "month" ? 2 : 0;
  static constexpr std::array<std::pair<const char*, const char*>, 4> kParts = {
      {{"Year", "year"}, {"Month", "month"}, {"Day", "day"}, {"Hour", "hour"}}};
  for (int i = 0; i < parts; ++i) AddColumn(project, key, kParts[i].first, kParts[i].second);
}

Document OneOf(const std::vector<std::string>& items) {
  Array texts;
  texts.reserve(items.size());
  for (const auto& i : items) texts.emplace_back(i);
  return Document{{"$in", std::move(texts)}};
}

Document KeySearchCondition(std::string_view text) {
  // A text that is too long gets a condition no record meets, so the search comes back empty
  // instead of failing.
  if (text.size() > kMaxSearchLength) return Document{{"$in", Array{}}};
  // Quoting makes the text match literally, so a dot finds only a dot. The pattern has no anchors:
  // it matches anywhere in the key, in either case.
  return Document{{"$regex", docstore::QuoteMeta(text)}, {"$options", "i"}};
}

// Codes outside 200 to 207 and below 400 count as neither, so the two sums can stay below Hits:
// for 200, 302 and 404, Hits is 3, Success 1 and Error 1. The column name must come with its "$".
void AppendSuccessAndErrorColumns(Document& group, std::string_view code_column) {
  Array eqs;
  for (int code = 200; code <= 207; ++code) {
    eqs.push_back(Document{{"$eq", Array{std::string(code_column), code}}});
  }
  group.Append(
      "Success",
      Document{{"$sum",
                Document{{"$cond",
                          Document{{"if", Document{{"$or", eqs}}}, {"then", 1}, {"else", 0}}}}}});
  group.Append(
      "Error",
      Document{{"$sum",
                Document{{"$cond",
                          Document{{"if", Document{{"$gte", Array{std::string(code_column), 400}}}},
                                   {"then", 1},
                                   {"else", 0}}}}}});
}

std::string RawCollection(const Query& query, bool sharded) {
  if (sharded && !query.Match.OrgID.empty()) {
    return std::string(kRawCollectionPrefix) + query.Match.OrgID;
  }
  return std::string(kRawCollection);
}

Stages RawPipeline(const Query& query) {
  TimeRange range = RangeOf(query);
  Document match{{"_id", Document{{"$gte", IdAtSeconds(range.start_seconds)},
                                  {"$lte", IdAtSeconds(range.end_seconds)}}}};
  AddFilters(match, query, {.country = true, .lists = true});

  Document project{{"Year", "$year"},
                   {"Code", "$responsecode"},
                   {"Timestamp", "$timestamp"},
                   {"RequestTime", "$requesttime"},
                   {"UpstreamLatency", "$latency.upstream"},
                   {"Latency", "$latency.total"}};
  Document key;
  AddGroupColumns(project, key, query.Group);
  AddTimeColumns(project, key, query.Resolution);

  Document group{{"_id", key},
                 {"Hits", Document{{"$sum", 1}}},
                 {"RequestAvg", Document{{"$avg", "$RequestTime"}}}};
  AppendSuccessAndErrorColumns(group, "$Code");
  // $first takes the newest time only because the stage before $group sorts by Timestamp
  // descending.
  group.Append("LastTimeStamp", Document{{"$first", "$Timestamp"}});
  group.Append("MaxUpstreamLatency", Document{{"$max", "$UpstreamLatency"}});
  group.Append("MinUpstreamLatency", Document{{"$min", "$UpstreamLatency"}});
  group.Append("MaxLatency", Document{{"$max", "$Latency"}});
  group.Append("MinLatency", Document{{"$min", "$Latency"}});
  group.Append("Latency", Document{{"$avg", "$Latency"}});
  group.Append("UpstreamLatency", Document{{"$avg", "$UpstreamLatency"}});

  // The order is binding: $match reads the stored field names, while the Timestamp sort and $group
  // read the columns that $project creates.
  Stages stages = {
      Document{{"$match", std::move(match)}}, Document{{"$sort", Document{{"_id", 1}}}},
      Document{{"$project", std::move(project)}}, Document{{"$sort", Document{{"Timestamp", -1}}}},
      Document{{"$group", std::move(group)}}};
  if (query.Sort.Enable) {
    stages.push_back(Document{{"$sort", Document{{std::string(SortColumn(query.Sort.By)), -1}}}});
  }
  return stages;
}

}  // namespace orv::dashboard::analytics
