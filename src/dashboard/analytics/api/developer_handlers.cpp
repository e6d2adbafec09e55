// Traffic of a portal developer's keys and OAuth clients: for a dashboard user, and for the
// developer signed in to the portal.
#include <algorithm>
#include <iterator>

#include "config/global.hpp"
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/analytics/api/request_handling.hpp"
#include "dashboard/portal/cookie_store.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/web/user_session.hpp"

namespace orv::dashboard::analytics::api {

// Collects the developer's keys and OAuth client ids into one Match. The developer has to be
// loaded first, as the organisation check reads its OrgId.
void GetActivityByDeveloper(APIContext& ctx) {
  portal::PortalDeveloper developer;
  if (!developer.GetById(ctx.Param("developerId"))) {
    return ctx.HandleError("Developer is not found", 404);
  }
  std::string user_org = ctx.Session ? ctx.Session->UserData.OrgID : "";
  // An OrgId of "IGNORE" skips the comparison; a request without a session compares as an empty
  // organisation.
  if (developer.OrgId != "IGNORE" && developer.OrgId != user_org) {
    return ctx.HandleError("Developer is not owned by this organisation", 403);
  }
  RequestForm form = ReadRequestForm(ctx.Request());
  Query q = GetBaseQuery(ctx, form);
  // A subscription holds its keys as one comma-separated string, so k1,k2 adds two entries to
  // Match.Keys.
  for (const auto& [policy, joined] : developer.Subscriptions) {
    std::ranges::move(SplitAtCommas(joined), std::back_inserter(q.Match.Keys));
  }
  for (const auto& [policy, clients] : developer.OauthClients) {
    for (const auto& client : clients) q.Match.OAuthIdList.push_back(client.ClientID);
  }
  HandleAnalyticsData(ctx, form, q);
}

// The developer comes from the portal session and the key from the URL, so the query runs only
// once the key is found among that developer's own keys or OAuth clients. For orgId o1 the session
// name is o1_portal.
void GetMyActivityByKeyDetail(APIContext& ctx) {
  RequestForm form = ReadRequestForm(ctx.Request());
  Query q = GetBaseQuery(ctx, form);
  // A cookie that is missing or does not verify reads as a session without a developer.
  auto read =
      portal::PortalCookieStore()->Get(ctx.Request(), std::string(ctx.Param("orgId")) + "_portal");
  auto developer_id = read.session.Values.find(portal::kDeveloperIdValue);
  if (developer_id == read.session.Values.end()) {
    return ctx.HandleError("User data could not be decoded", 400);
  }
  auto key = Decoded(ctx.Param("keyId"));
  if (!key) return ctx.HandleError("Key could not be decoded", 400);
  portal::PortalDeveloper developer;
  if (!developer.GetById(developer_id->second)) return ctx.HandleError("User not found", 400);
  // The filter that is set decides whether the query is for a key or an OAuth client. The third
  // value of GetOAuthClient serves as the found flag.
  if (developer.Keys.contains(*key)) {
    q.Match.Key = *key;
  } else if (std::get<2>(developer.GetOAuthClient(*key))) {
    q.Match.OAuthId = *key;
  } else {
    return ctx.HandleError("User does not own key, request denied", 403);
  }
  HandleAnalyticsData(ctx, form, q);
}

}  // namespace orv::dashboard::analytics::api
