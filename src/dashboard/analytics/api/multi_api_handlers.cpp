// The endpoints that read a list of APIs or endpoint prefixes from the request body: merged
// series, per-API answers and endpoint usage.
#include <fmt/format.h>

#include <map>

#include "config/global.hpp"
#include "dashboard/analytics/answers.hpp"
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/analytics/api/lookups.hpp"
#include "dashboard/analytics/api/request_handling.hpp"
#include "dashboard/analytics/field_paths.hpp"
#include "dashboard/analytics/log.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"
#include "platform/docstore/query/regex.hpp"

namespace orv::dashboard::analytics::api {

namespace docstore = platform::docstore;
using docstore::Array;
using docstore::Document;

namespace {

struct APIAnalyticsInput {
  // Used as the API filter, or, for endpoint usage, as the start of the endpoint identifier to
  // match.
  std::string APIID;
  std::vector<std::string> Versions;
};
ORV_RECORD(APIAnalyticsInput, (APIID, "api_id"), (Versions, "Versions"));

struct APIAnalytics {
  std::string APIName;
  // Stays unset until some version yields rows, so an API with a name but no traffic is still
  // listed.
  std::optional<std::map<std::string, std::vector<ResultUnit>>> VersionData;
};
ORV_RECORD(APIAnalytics, (APIName, "APIName"), (VersionData, "VersionData"));

// The body as a JSON list; the 500 answer and nullopt when it is none.
template <class T>
std::optional<std::vector<T>> ReadList(APIContext& ctx) {
  std::vector<T> list;
  auto parsed = record::ParseJson(ctx.Request().body);
  // Text that is not JSON and JSON that is not a list (an object, say) end in the same 500. An
  // empty list passes, and the caller goes on with no entries.
  Status decoded = parsed
                       ? (parsed->is_array() ? record::FromJsonValue(*parsed, list)
                                             : Status(Fail("json: cannot unmarshal into a list")))
                       : Status(std::unexpected(parsed.error()));
  if (!decoded) {
    Log().WithError(decoded.error().message).Error("Failed to unmarshal request body");
    ctx.HandleError("Failed to unmarshal request body", 500);
    return std::nullopt;
  }
  return list;
}

// Two lower-case digits per byte, so "a1:" gives "61313a". The unsigned loop variable keeps bytes
// above 0x7f from being widened as negative numbers.
std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Text of nothing but white space gives an empty string; white space inside the text stays.
std::string Trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  auto last = s.find_last_not_of(kSpace);
  return std::string(s.substr(first, last - first + 1));
}

// A. The rows of several APIs as one series.
void GetAggregatedUsageForAPIs(APIContext& ctx, const RequestForm& form, Query q) {
  auto ids = ReadList<std::string>(ctx);
  if (!ids) return;
  // The store groups the rows by API id; MergeSeries below then folds them into one series.
  q.Group.APIID = true;
  Array in;
  for (const auto& id : *ids) in.emplace_back(id);
  Stage pre{{"$match", Document{{"lists.apiid.identifier", Document{{"$in", std::move(in)}}}}}};
  ApiOwnerMemo owners(ctx);
  AggregateAnalyticsData fetched;
  if (!FetchAnalyticsData(ctx, owners, q, pre, fetched)) return;
  AggregateAnalyticsData merged;
  // Merging comes before paging, so that a page is cut from the merged rows and not from the rows
  // of single APIs. The merged set starts empty, which is why `found` is carried over by hand.
  merged.Data = MergeSeries(fetched.Data);
  merged.found = fetched.found;
  PaginateAsRequested(form, q, merged);
  WriteAnalyticResponse(ctx, form, merged);
}

// B and D. One entry per API of the body, each with its rows per version.
using VersionStage =
    std::function<std::optional<Stage>(const std::string& api_id, const std::string& version)>;

// Runs one fetch per API and version and gathers the rows in a map by API id. Nothing is written
// before the end, so a refusal or failed fetch on a later entry drops what was gathered for
// earlier ones.
void PerApiAnswer(APIContext& ctx, const RequestForm& form, const Query& base, bool by_endpoint) {
  auto entries = ReadList<APIAnalyticsInput>(ctx);
  if (!entries) return;
  bool per_version = ctx.Request().FormValue("per_version") == "true";
  auto lookups = CurrentLookups();
  ApiOwnerMemo owners(ctx);
  std::map<std::string, APIAnalytics> answer;
  for (const auto& entry : *entries) {
    // An API id listed twice goes on from its first entry: with per_version, a1 with v1 and then
    // a1 with v2 give one a1 holding both. The same version given again replaces its earlier rows.
    APIAnalytics api = answer.count(entry.APIID) ? answer[entry.APIID] : APIAnalytics{};
    Query q = base;
    if (!by_endpoint) q.Match.APIID = entry.APIID;
    // Checked before the name is looked up, so an API that will be left out for want of a name can
    // still end the request.
    if (!CheckApiAccess(ctx, owners, entry.APIID)) return;
    if (api.APIName.empty()) {
      auto name = lookups.api_name ? lookups.api_name(q.Match.OrgID, entry.APIID) : std::nullopt;
      // Left out without an error. With no name look-up installed this happens to every entry, and
      // the answer is an empty map.
      if (!name) continue;
      api.APIName = *name;
    }
    std::vector<std::string> versions;
    if (!per_version) {
      // "all" is the answer's key for rows not limited to a version; the branches below add no
      // version filter for it.
      versions.push_back("all");
    } else {
      // An entry without versions runs no fetch here and is listed by its name alone.
      for (const auto& v : entry.Versions) versions.push_back(by_endpoint ? Trimmed(v) : v);
    }
    for (const auto& version : versions) {
      Query vq = q;
      std::optional<Stage> pre;
      if (by_endpoint) {
        // API id a1 with version v1 gives "a1:v1:", matched as 61313a76313a; for "all" it is
        // "a1:". The closing colon keeps v1 from matching v10. Hex digits mean nothing special in
        // a pattern, so no quoting is needed.
        std::string prefix = entry.APIID + ":" + (version == "all" ? "" : version + ":");
        pre =
            Stage{{"$match",
                   Document{{"lists.apiendpoints.identifier", Document{{"$regex", Hex(prefix)}}}}}};
      } else if (version != "all") {
        vq.Match.ApiVersion = version;
      }
      AggregateAnalyticsData set;
      if (!FetchAnalyticsData(ctx, owners, vq, pre, set)) return;
      if (set.Data.empty()) continue;
      // Each version is paged by itself, so the requested page is taken from every version's rows
      // separately.
      PaginateAsRequested(form, vq, set);
      if (!api.VersionData) api.VersionData.emplace();
      (*api.VersionData)[version] = std::move(set.Data);
    }
    // `api` is a copy, so it must be put back, also when no version had rows.
    answer[entry.APIID] = std::move(api);
  }
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(record::ToJson(answer));
}

}  // namespace

void GetAverageUsageForMultipleAPIS(APIContext& ctx) {
  RequestForm form = ReadRequestForm(ctx.Request());
  GetAggregatedUsageForAPIs(ctx, form, GetBaseQuery(ctx, form));
}

// Differs from the plain merged usage only in the Errors switch, which has to be set before the
// query is handed over.
void GetAggregatedErrorsByCategory(APIContext& ctx) {
  RequestForm form = ReadRequestForm(ctx.Request());
  Query q = GetBaseQuery(ctx, form);
  q.Group.Errors = true;
  GetAggregatedUsageForAPIs(ctx, form, q);
}

// The base query is shared by all entries; PerApiAnswer copies it for each one and sets the API id
// there.
void GetUsageForMultipleAPIs(APIContext& ctx) {
  RequestForm form = ReadRequestForm(ctx.Request());
  PerApiAnswer(ctx, form, GetBaseQuery(ctx, form), false);
}

void GetNonAggregatedErrorsByCategory(APIContext& ctx) {
  RequestForm form = ReadRequestForm(ctx.Request());
  Query q = GetBaseQuery(ctx, form);
  q.Group.Errors = true;
  PerApiAnswer(ctx, form, q, false);
}

void GetAggregatedEndpointUsage(APIContext& ctx) {
  auto prefixes = ReadList<std::string>(ctx);
  if (!prefixes) return;
  RequestForm form = ReadRequestForm(ctx.Request());
  Query q = GetBaseQuery(ctx, form);
  q.Group.APIEndpoint = true;
  ApiOwnerMemo owners(ctx);
  // The body holds only prefixes, so the API id checked is the one of the base query.
  if (!CheckApiAccess(ctx, owners, q.Match.APIID)) return;
  Array patterns;
  for (const auto& p : *prefixes) {
    // The identifiers are matched in hex from their start: " a1:v1 " is trimmed and becomes
    // ^61313a7631.*, which also takes in longer names such as a1:v10. The "i" option accepts hex
    // digits in either case.
    patterns.emplace_back(docstore::Regex{"^" + Hex(Trimmed(p)) + ".*", "i"});
  }
  Stage pre{{"$match",
             Document{{"lists.apiendpoints.identifier", Document{{"$in", std::move(patterns)}}}}}};
  AggregateAnalyticsData set;
  if (!FetchAnalyticsData(ctx, owners, q, pre, set)) return;
  PaginateAsRequested(form, q, set);
  WriteAnalyticResponse(ctx, form, set);
}

void GetNonAggregatedEndpointUsage(APIContext& ctx) {
  RequestForm form = ReadRequestForm(ctx.Request());
  Query q = GetBaseQuery(ctx, form);
  q.Group.APIEndpoint = true;
  // With the last argument true, the body's API ids and versions select endpoint identifiers, and
  // the base query's own API filter is left as it is.
  PerApiAnswer(ctx, form, q, true);
}

void GetOAuthClientIDUSage(APIContext& ctx) {
  RequestForm form = ReadRequestForm(ctx.Request());
  Query q = GetBaseQuery(ctx, form);
  q.Match.OAuthId = std::string(ctx.Param("oauthid"));
  // Without an API id in the query no extra stage is added, and the client's id alone narrows the
  // rows.
  std::optional<Stage> pre;
  if (!q.Match.APIID.empty()) {
    // The member is the client's own list; the API id's Base64 text is matched literally.
    std::string member = "lists.oauthendpoints." + EscapeFieldName(q.Match.OAuthId) + ".identifier";
    // The encoding carries no padding, so a1 is searched as YTE and not YTE=, which would also
    // demand the equals sign. Base64 text may hold a plus sign, an operator in patterns, hence the
    // quoting.
    pre = Stage{
        {"$match",
         Document{{member,
                   Document{{"$regex",
                             docstore::QuoteMeta(base64::RawStdEncode(q.Match.APIID)) + ".*"}}}}}};
  }
  HandleAnalyticsData(ctx, form, q, pre);
}

}  // namespace orv::dashboard::analytics::api
