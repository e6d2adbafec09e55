// The endpoints that add a few filters and group-by switches to the base query and hand
// over to the shared answer: one row each, in the order of the management route table.
#include <typeinfo>

#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/analytics/api/kept_answer_memo.hpp"
#include "dashboard/analytics/api/request_handling.hpp"
#include "dashboard/analytics/api/route_names.hpp"
#include "dashboard/analytics/api/store_source.hpp"

namespace orv::dashboard::analytics::api {
namespace {

// The one request value a route reads before its query is built.
struct Input {
  enum class From { kNothing, kPath, kForm };
  From from = From::kNothing;
  std::string_view name;
  // The error answer when the value does not decode; empty: the value is taken as given.
  std::string_view undecodable;
  int status = 400;
};

constexpr std::string_view kEndpointNotDecoded = "Endpoint could not be decoded";
constexpr std::string_view kKeyNotDecoded = "Key could not be decoded";

constexpr Input kNoInput{};
constexpr Input kEndpointKey{Input::From::kForm, "endpoint_key", kEndpointNotDecoded};
constexpr Input kSearchText{Input::From::kForm, "q", ""};
constexpr Input kKeyId{Input::From::kPath, "keyId", kKeyNotDecoded};
constexpr Input kKeys{Input::From::kPath, "keys", kKeyNotDecoded};
constexpr Input kOAuthId{Input::From::kPath, "oauthid", ""};
constexpr Input kCountryCode{Input::From::kPath, "countryCode",
                             "Country Code could not be decoded"};
constexpr Input kTargetUrl{Input::From::kForm, "url", "Failed to decode URL", 500};
constexpr Input kTargetUrlOfErrors{Input::From::kForm, "url", kEndpointNotDecoded};

enum class Answer {
  kAnalytics,
  kAnalyticsOfOwnedApis,  // rows that name no API: limited to the user's APIs
  kUptime,
};

struct SimpleRoute {
  std::string_view handler;
  Input input;
  void (*settings)(Query& q, const std::string& value);
  Answer answer = Answer::kAnalytics;
};

// Error rows only, one per response code.
void ErrorsByCode(Query& q) {
  q.Match.Errors = true;
  q.Group.Errors = true;
}

// One row per endpoint of each API.
void EndpointsOfEachApi(Query& q) {
  q.Group.Path = true;
  q.Group.APIID = true;
}

const SimpleRoute kRoutes[] = {
    {kGetAverageUsage, kNoInput,
     [](Query& q, const std::string&) {
       if (q.Start.Day == q.End.Day && q.Start.Month == q.End.Month && q.Start.Year == q.End.Year &&
           q.Resolution == "hour") {
         q.End.Hour = 23;
       }
     }},
    {kGetAverageUsagePerAPI, kNoInput, [](Query& q, const std::string&) { q.Group.APIID = true; }},
    {kGetOverallErrorCount, kNoInput, [](Query& q, const std::string&) { q.Match.Errors = true; }},
    {kGetErrorsByCategory, kNoInput, [](Query& q, const std::string&) { q.Group.Errors = true; }},
    {kGetEndpointErrors, kEndpointKey,
     [](Query& q, const std::string& path) {
       q.Match.Path = path;
       ErrorsByCode(q);
     },
     Answer::kAnalyticsOfOwnedApis},
    {kGetEndpointDetail, kEndpointKey,
     [](Query& q, const std::string& path) { q.Match.Path = path; }, Answer::kAnalyticsOfOwnedApis},
    {kGetEndpointUsage, kNoInput, [](Query& q, const std::string&) { q.Group.Path = true; },
     Answer::kAnalyticsOfOwnedApis},
    {kGetOverallActivityByKey, kNoInput, [](Query& q, const std::string&) { q.Group.Key = true; }},
    {kActivitySearchByKey, kSearchText,
     [](Query& q, const std::string& text) {
       q.Match.In = text;
       q.Group.Key = true;
     }},
    {kGetActivityByKeyDetail, kKeyId, [](Query& q, const std::string& key) { q.Match.Key = key; }},
    {kGetErrorsByKey, kKeyId,
     [](Query& q, const std::string& key) {
       q.Match.Key = key;
       ErrorsByCode(q);
     }},
    {kGetEndpointByKey, kKeyId,
     [](Query& q, const std::string& key) {
       q.Match.Key = key;
       EndpointsOfEachApi(q);
     }},
    {kGetActivityByKeys, kKeys,
     [](Query& q, const std::string& keys) { q.Match.Keys = SplitAtCommas(keys); }},
    {kGetEndpointsByOauthID, kOAuthId,
     [](Query& q, const std::string& client) {
       q.Match.OAuthId = client;
       EndpointsOfEachApi(q);
     }},
    {kGetGroupTrafficByCountry, kNoInput,
     [](Query& q, const std::string&) { q.Group.Country = true; }},
    {kGetTrafficForCountry, kCountryCode,
     [](Query& q, const std::string& code) { q.Match.Country = code; }},
    {kGetErrorsForCountryDetail, kCountryCode,
     [](Query& q, const std::string& code) {
       q.Match.Country = code;
       ErrorsByCode(q);
     }},
    {kGetOveralUptimeData, kNoInput, [](Query&, const std::string&) {}, Answer::kUptime},
    {kGetUptimeErrorByCategory, kNoInput, [](Query& q, const std::string&) { ErrorsByCode(q); },
     Answer::kUptime},
    {kGetUptimeGroupedByTarget, kNoInput, [](Query& q, const std::string&) { q.Group.URL = true; },
     Answer::kUptime},
    {kGetUptimeForTarget, kTargetUrl, [](Query& q, const std::string& url) { q.Match.URL = url; },
     Answer::kUptime},
    {kGetUptimeErrorsForTarget, kTargetUrlOfErrors,
     [](Query& q, const std::string& url) {
       q.Match.URL = url;
       ErrorsByCode(q);
     },
     Answer::kUptime},
};

// The route's value; nullopt when it does not decode.
std::optional<std::string> InputOf(const platform::http::Request& request, const Input& input) {
  std::string text;
  switch (input.from) {
    case Input::From::kNothing:
      return text;
    case Input::From::kPath:
      text = request.Param(input.name);
      break;
    case Input::From::kForm:
      text = request.FormValue(input.name);
      break;
  }
  if (input.undecodable.empty()) return text;
  return Decoded(text);
}

// The route's query for the request: nullopt when its value does not decode.
std::optional<Query> QueryOf(const SimpleRoute& route, const platform::http::Request& request,
                             const web::UserSession* session, const RequestForm& form) {
  auto value = InputOf(request, route.input);
  if (!value) return std::nullopt;
  Query q = GetBaseQuery(request, session, form);
  route.settings(q, *value);
  return q;
}

// The I/O-thread check of the routes answered from the result cache: their answer when it is
// kept already.
std::shared_ptr<const platform::http::Prepared> KeptAnswerOf(const SimpleRoute& route,
                                                             const platform::http::Request& request,
                                                             const web::UserSession& session) {
  thread_local KeptAnswerMemo memo;
  const SliceSource source = CurrentSliceSource();
  if (!FindsKeptAnswers(source)) return nullptr;  // told before the request is read
  const std::string_view org = session.UserData.OrgID;
  if (auto recalled = memo.Find(&route, org, request, source)) return *recalled;
  RequestForm form = ReadRequestForm(request);
  auto q = QueryOf(route, request, &session, form);
  if (!q) return nullptr;
  FoundAnswer found = FindKeptAnswer(source, form, *q, &route);
  if (!found.held && !found.never) return nullptr;
  std::shared_ptr<const HeldAnswer> held = found.held;
  memo.Keep(&route, org, request, source, std::move(found), std::move(*q));
  return held;
}

void Serve(APIContext& ctx, const SimpleRoute& route) {
  // What the check held, when it is an answer (HeldAnswer is final: its type alone tells) of
  // this route's.
  if (const platform::http::Prepared* prepared = access::HeldForAnswer(ctx.Request());
      prepared != nullptr && typeid(*prepared) == typeid(HeldAnswer)) {
    const auto& held = static_cast<const HeldAnswer&>(*prepared);
    if (held.finder == &route) return WriteHeldAnswer(ctx, held);
  }
  RequestForm form = ReadRequestForm(ctx.Request());
  auto q = QueryOf(route, ctx.Request(), ctx.Session.get(), form);
  if (!q) return ctx.HandleError(route.input.undecodable, route.input.status);
  switch (route.answer) {
    case Answer::kAnalytics:
      return HandleAnalyticsData(ctx, form, *q);
    case Answer::kAnalyticsOfOwnedApis:
      if (!LimitToOwnedApis(ctx, *q)) return;
      return HandleAnalyticsData(ctx, form, *q);
    case Answer::kUptime:
      return HandleUptimeData(ctx, form, std::move(*q));
  }
}

}  // namespace

std::vector<SimpleEndpoint> SimpleEndpoints() {
  std::vector<SimpleEndpoint> out;
  for (const auto& route : kRoutes) {
    SimpleEndpoint endpoint{route.handler, [&route](APIContext& ctx) { Serve(ctx, route); }, {}};
    // Uptime answers are never cached; the others may be answered on the I/O thread when
    // their answer is kept (LimitToOwnedApis changes nothing while ownership is off, and the
    // check turns every request down while it is on).
    if (route.answer != Answer::kUptime) {
      endpoint.kept_answer = [&route](const platform::http::Request& request,
                                      const web::UserSession& session) {
        return KeptAnswerOf(route, request, session);
      };
    }
    out.push_back(std::move(endpoint));
  }
  return out;
}

}  // namespace orv::dashboard::analytics::api
