// The list, search, groups, detail, URL and export answers.
#include <algorithm>

#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/apis/api/handlers.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/apis/detail_answers.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/web/org_ownership.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/urls.hpp"
#include "dashboard/web/user_session.hpp"

namespace orv::dashboard::apis::api {
namespace {

// The session's user, or null for a request without a session. The pointer points into
// ctx.Session, so it must not be used after the session is replaced or gone.
const users::User* Caller(const web::Context& ctx) {
  return ctx.Session ? &ctx.Session->UserData : nullptr;
}

// Splits at each comma and keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty string. That is why GetAPIList tests its parameters for emptiness before it
// splits them.
std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    // For the last piece comma is npos; the count is then larger than what is left, and substr
    // cuts it at the end of the text.
    out.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// The page of the list that "p" asks for.
template <class T>
std::vector<T> Page(web::Context& ctx, std::vector<T>& list, std::int64_t& pages) {
  const auto page = web::GetPageData(ctx, static_cast<std::int64_t>(list.size()));
  pages = page.pages;
  // The entries are moved out, so `list` holds moved-from values afterwards. The offsets are not
  // checked here: they must satisfy 0 <= start <= end <= list.size().
  return std::vector<T>(std::make_move_iterator(list.begin() + page.start),
                        std::make_move_iterator(list.begin() + page.end));
}

// Chooses the page that "p" asks for of a list of `count` entries; the number of pages goes to
// `pages`.
std::function<ListSlice(std::int64_t)> PageOf(web::Context& ctx, std::int64_t& pages) {
  // Holds references to ctx and pages, so the function must be called while both still exist.
  // `pages` is written when the function is called, not when it is made.
  return [&ctx, &pages](std::int64_t count) {
    const auto page = web::GetPageData(ctx, count);
    pages = page.pages;
    return ListSlice{page.start, page.end};
  };
}

}  // namespace

void GetAPIList(APIContext& ctx) {
  const auto& req = ctx.Request();
  // The compressed form takes over the whole request: the filters, sorting and graph form below do
  // not apply to it.
  if (req.Query("compressed") == "1") return GetSmallAPIList(ctx);
  // Presence decides, not the value: "graph=0" asks for the graph form just as "graph=1" does.
  const bool graph = !req.Query("graph").empty();
  const std::string category = req.Query("category");
  const std::string auth_type = req.Query("auth_type");

  ApiDefinitions apis;
  const users::User* caller = Caller(ctx);
  const std::string org_id(web::CallerOrgID(ctx));
  const std::string sort = req.Query("sort");
  const std::string query = req.Query("q");
  // The list is chosen, filtered and cut on a few members of each definition: only the page
  // is read whole.
  std::vector<ListedFilter> filters;
  if (!category.empty()) filters.push_back(ListedByCategories(SplitCommas(category)));
  if (!auth_type.empty()) filters.push_back(ListedByAuthTypes(SplitCommas(auth_type)));
  // A definition must pass each filter that was asked for. Without filters all_of is true for an
  // empty range, so nothing is left out.
  auto keep = [&filters](const ListedApi& api) {
    return std::all_of(filters.begin(), filters.end(),
                       [&api](const ListedFilter& f) { return f(api); });
  };
  if (!apis.GetOrgApisPage(caller, org_id, sort, query, PageOf(ctx, apis.Pages), keep)) {
    return ctx.HandleError("Could not retrieve Apis", 400);
  }
  for (auto& api : apis.Apis) {
    api.TransformForGraphql = graph;
    SyncUseCertificate(api.APIDefinition);
  }
  ctx.WriteJSON(record::ToJson(apis));
}

void GetSmallAPIList(APIContext& ctx) {
  SmallApiDefinitions apis;
  const users::User* caller = Caller(ctx);
  // Unlike GetAPIList, which hands a null caller on, this list needs a user: a request without a
  // session gets the 400.
  if (!caller || !apis.GetApis(*caller)) return ctx.HandleError("Could not retrieve Apis", 400);
  // Page builds a new vector before the assignment replaces the list it moved from, so reading and
  // writing the same member does not clash.
  apis.Apis = Page(ctx, apis.Apis, apis.Pages);
  ctx.WriteJSON(record::ToJson(apis));
}

void APISearch(APIContext& ctx) {
  ApiDefinitions apis;
  if (!apis.SearchPage(web::CallerOrgID(ctx), ctx.Request().Query("q"), PageOf(ctx, apis.Pages))) {
    return ctx.HandleError("Could not retrieve APIs", 400);
  }
  ctx.WriteJSON(record::ToJson(apis));
}

void APIGroups(APIContext& ctx) {
  auto groups = ApiDefinitions{}.Groups(web::CallerOrgID(ctx));
  if (!groups) return ctx.HandleError("Could not retrieve APIs", 400);
  ctx.WriteJSON(record::ToJson(*groups));
}

namespace {

// A kept detail answer found for a request on the I/O thread, held until it is written.
struct HeldDetail final : platform::http::Prepared {
  // Shares ownership of the text, so it stays alive until it is written even if whoever kept it
  // lets go in the meantime.
  explicit HeldDetail(std::shared_ptr<const std::string> answer) : answer(std::move(answer)) {}
  std::shared_ptr<const std::string> answer;
};

}  // namespace

// Looks for a ready answer before GetAPIDetail runs; null means there is none, and the handler
// then makes it. Organisation, apiId and graph form must be derived as in GetAPIDetail, or the
// kept answer found would differ from the one the handler would make.
std::shared_ptr<const platform::http::Prepared> KeptAPIDetail(
    const platform::http::Request& request, const web::UserSession& session) {
  auto answer =
      KeptDetailAnswer(session.UserData.OrgID, request.Param("apiId"), !request.Query("graph").empty());
  return answer ? std::make_shared<const HeldDetail>(std::move(answer)) : nullptr;
}

void GetAPIDetail(APIContext& ctx) {
  std::shared_ptr<const std::string> answer;
  // The cast gives null both when nothing is held and when something of another type is held;
  // either way the answer is made below.
  if (const auto* held = dynamic_cast<const HeldDetail*>(access::HeldForAnswer(ctx.Request()))) {
    answer = held->answer;
  } else {
    // The slower path, and the one that can fail; a held answer skips the error branch because it
    // already exists.
    auto made = DetailAnswer(web::CallerOrgID(ctx), ctx.Param("apiId"),
                             !ctx.Request().Query("graph").empty());
    if (!made) return ctx.HandleError("Could not retrieve Api detail", 400);
    answer = std::move(*made);
  }
  // The answer may be a kept one: handed on without a copy.
  auto& response = ctx.Response();
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(200);
  response.WriteShared(std::move(answer));
}

// The three parts of an API's public address.
struct URLVals {
  std::string Host;
  std::string BasePath;
  std::string ApiURL;
};
ORV_RECORD(URLVals, (Host, "Host"), (BasePath, "BasePath"), (ApiURL, "ApiURL"));

void GetAPIUrl(APIContext& ctx) {
  ApiDefinition api;
  if (!api.GetApiByID(web::CallerOrgID(ctx), ctx.Param("apiId"))) {
    return ctx.HandleError("Could not retrieve Api detail", 400);
  }
  users::OrganisationDocument org;
  // Without its organisation document the address is still answered, built from the default values
  // of an empty one.
  if (!org.GetById(api.APIDefinition.OrgID)) org = {};
  const std::string id_hex = org.Id.Hex();
  const auto& def = api.APIDefinition;
  auto url =
      web::GetAPIURL({.listen_path = def.Proxy.ListenPath, .slug = def.Slug, .domain = def.Domain},
                     {.id_hex = id_hex,
                      .owner_slug = org.OwnerSlug,
                      .cname_enabled = org.CNAMEEnabled,
                      .cname = org.CNAME});
  ctx.WriteJSON(record::ToJson(URLVals{url.host, url.base_path, url.url}));
}

void ExportAPIDetail(APIContext& ctx) {
  ApiDefinition api;
  // The route parameter is taken as the definition's APIID here, while GetAPIUrl passes it to
  // GetApiByID.
  if (!api.GetApiByAPIID(web::CallerOrgID(ctx), ctx.Param("apiId"))) {
    return ctx.HandleError("Could not retrieve Api detail", 400);
  }
  auto& response = ctx.Response();
  response.Header().Set("Content-Type", "application/octet-stream");
  response.Header().Set("Content-Disposition", "attachment;filename=\"OrvDefinition.json\"");
  response.WriteHeader(200);
  // Writes the inner definition alone, not the ApiDefinition around it.
  response.Write(record::ToIndentedJson(api.APIDefinition));
}

}  // namespace orv::dashboard::apis::api
