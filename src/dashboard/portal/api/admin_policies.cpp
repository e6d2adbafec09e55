// The organisation's security policies on the portal admin API: search, list, read, create,
// change and delete. Every write tells the gateway nodes that the organisation's policies
// changed, whatever its outcome.
#include <algorithm>
#include <chrono>
#include <ranges>

#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/gatewaylink/notifier.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/keys/policy_list.hpp"
#include "dashboard/keys/policy_state.hpp"
#include "dashboard/portal/api/admin_generic.hpp"
#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/portal/search_text.hpp"

namespace orv::dashboard::portal::api {
namespace {

using keys::Policy;
using keys::PolicyList;

constexpr std::string_view kCouldNotRetrievePolicies = "Could not retrieve policies";

// The payload is the organisation's id, not a policy's, so the same message serves for a create, a
// change or a delete.
void NotifyPolicyChanged(std::string_view org_id) {
  gatewaylink::MainNotifier().Notify(
      {.Command = std::string(gatewaylink::kPolicyChanged), .Payload = std::string(org_id)});
}

// Fractions of a second are cut off, not rounded: 1000.9 seconds since the epoch gives "1000". Two
// writes within one second therefore carry the same stamp.
std::string UnixSecondsNow() {
  using namespace std::chrono;
  return std::to_string(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// The request's value of `name` from the query, else from a form body.
std::string PolicySearchValue(const APIContext& ctx, std::string_view name) {
  // Presence decides, not content: an empty "?q=" in the query hides a q sent in the form body.
  if (ctx.Request().HasQuery(name)) return ctx.Request().Query(name);
  return ctx.Request().FormValue(name);
}

// The store order of a search, and whether the result is then ordered by state rank.
struct PolicySort {
  // Left empty when by_state is set, as the state ranking is applied in memory after the read.
  std::string store_sort;
  bool by_state = false;
};

// Maps the request's sort text to an order: "+name" becomes "name", "-name" stays "-name", and
// "state" or "-state" sets by_state. An empty or unknown field falls back to "-date_created". The
// direction of a state sort is not kept here; the caller reads it from the original text.
PolicySort SortOfSearch(std::string_view sort) {
  std::string_view field = sort;
  if (field.starts_with('-')) field.remove_prefix(1);
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field == "name" || field == "date_created") {
    // The store reads a leading "-" as descending and no sign as ascending.
    return {.store_sort = sort.starts_with('-') ? std::string(sort) : std::string(field)};
  }
  if (field == "state") return {.by_state = true};
  return {.store_sort = "-date_created"};
}

void SortByStateRank(std::vector<Policy>& policies, bool descending) {
  const auto& rank = keys::PolicyStateOrder();
  auto rank_of = [&](const Policy& p) {
    // A state missing from the rank table counts as rank 0 instead of failing the sort.
    auto it = rank.find(keys::StateOfFlags(p.Active, p.IsInactive));
    return it == rank.end() ? 0 : it->second;
  };
  // Stable, so policies of equal rank keep the order in which the store returned them. Descending
  // swaps the comparison rather than reversing the result, which preserves that order among equals
  // in both directions.
  std::ranges::stable_sort(policies, [&](const Policy& a, const Policy& b) {
    return descending ? rank_of(a) > rank_of(b) : rank_of(a) < rank_of(b);
  });
}

}  // namespace

// Works in two stages. The store narrows by organisation, name or id, and state; the filters on
// user, API and auth type then run in memory on what came back. Sorting by state and paging must
// follow both stages, otherwise pages would be cut from policies that are later dropped.
void PortalPolicySearch(APIContext& ctx) {
  const users::User& caller = AdminCaller(ctx);
  const std::string q = PolicySearchValue(ctx, "q");
  // Checked before the text is turned into a search condition, so an overlong one never reaches
  // the store.
  if (q.size() > kMaxSearchText) return ctx.HandleError(kSearchTextTooLong, 400);

  SearchParams search{{"org_id", caller.OrgID}};
  // An empty list, as a form that always sends the parameter gives it, filters nothing.
  const std::string policy_ids = PolicySearchValue(ctx, "policy_ids");
  // A text of exactly 24 hex digits is taken as a policy id, anything else as part of a name. Both
  // id searches would use "_id", so when policy_ids is given that list alone decides and an id in
  // q is left out.
  if (auto oid = ObjectId::FromHex(q); oid && q.size() == 24) {
    if (policy_ids.empty()) search.Append("_id", *oid);
  } else {
    search.Append("name", LiteralSubstringCondition(q));
  }
  if (!policy_ids.empty()) {
    docstore::Array ids;
    for (const auto& item : SplitList(policy_ids)) {
      // Malformed items are skipped without an error. If none is valid, the "$in" list is still
      // added, empty, rather than the filter being dropped.
      if (auto oid = ObjectId::FromHex(item); oid && item.size() == 24) ids.emplace_back(*oid);
    }
    search.Append("_id", docstore::Document{{"$in", std::move(ids)}});
  }
  const std::string state = PolicySearchValue(ctx, "state");
  const auto& states = keys::PolicyStateValues();
  // A known state fixes both flags and takes precedence; the active parameter is consulted only
  // when the state is absent or unknown.
  if (auto flags = states.find(state); flags != states.end()) {
    search.Append("active", flags->second.active);
    search.Append("is_inactive", flags->second.is_inactive);
  } else if (!PolicySearchValue(ctx, "active").empty()) {
    search.Append("active", true);
  }

  const std::string sort = PolicySearchValue(ctx, "sort");
  const PolicySort order = SortOfSearch(sort);
  PolicyList found;
  if (!PortalDBHandler{}.GetListBySearchParam(search, found, order.store_sort)) {
    return ctx.HandleError(kCouldNotRetrievePolicies, 404);
  }
  // This filter is in the list for every search, while the API and auth type filters join it only
  // when their parameters are not empty.
  std::vector<keys::policyFilter> filters{keys::PoliciesByUser(caller)};
  if (const auto api_ids = PolicySearchValue(ctx, "api_id"); !api_ids.empty()) {
    filters.push_back(keys::PoliciesByApiId(SplitList(api_ids)));
  }
  if (const auto auth_types = PolicySearchValue(ctx, "auth_type"); !auth_types.empty()) {
    filters.push_back(keys::PoliciesByAuthType(SplitList(auth_types)));
  }
  auto kept = keys::FilterPoliciesWith(std::move(found.List), filters);
  if (order.by_state) SortByStateRank(kept, sort.starts_with('-'));

  // The page count comes from the filtered list, not from the number of policies the store
  // returned.
  const auto page = web::GetPageData(ctx, static_cast<std::int64_t>(kept.size()));
  std::string out = R"({"Data":[)";
  for (auto i = page.start; i < page.end; ++i) {
    // The comma precedes every item but the page's first, so a page with no items still gives a
    // valid empty "Data" array.
    if (i > page.start) out += ',';
    out += kept[i].MarshalJSON();
  }
  out += R"(],"Pages":)" + std::to_string(page.pages) + "}";
  ctx.WriteJSON(out);
}

void GetPortalPolicies(APIContext& ctx) {
  SearchParams search{{"org_id", AdminCaller(ctx).OrgID}};
  if (!PolicySearchValue(ctx, "active").empty()) search.Append("active", true);
  PolicyList policies;
  GenericListGetter(ctx, policies, search);
}

void GetPortalPolicy(APIContext& ctx) {
  Policy policy;
  GenericItemGetter(ctx, policy, OrgAndIdSearch(AdminCaller(ctx), ctx.Param("Id")));
}

void CreatePortalPolicy(APIContext& ctx) {
  const users::User& caller = AdminCaller(ctx);
  Policy policy;
  policy.OrgID = caller.OrgID;
  policy.DateCreated = record::Time::Now();
  policy.LastUpdated = UnixSecondsNow();
  GenericItemInserter(ctx, policy);
  NotifyPolicyChanged(caller.OrgID);
}

void UpdatePortalPolicy(APIContext& ctx) {
  const users::User& caller = AdminCaller(ctx);
  const std::string_view id = ctx.Param("Id");
  Policy current;
  // This one read serves the ownership check, the creation date and the audit entry's earlier
  // state, so it must precede the update.
  GenericItemGetter(ctx, current, OrgAndIdSearch(caller, id), false);
  if (auto owned = current.IsOwnedBy(caller); !owned) {
    PortalAdminLog().Error(owned.error().message);
    return ctx.HandleError(owned.error().message, 403);
  }
  Policy changed;
  changed.OrgID = caller.OrgID;
  changed.LastUpdated = UnixSecondsNow();
  // The changed policy starts out blank, so the creation date has to be copied over from the
  // stored one.
  changed.DateCreated = current.DateCreated;
  GenericItemUpdater(ctx, changed, id);
  NotifyPolicyChanged(caller.OrgID);
  if (access::AuditLogOpen() && IsPathDocument(changed, id)) {
    RecordAdminAudit(ctx, EncodeDocument(current), EncodeDocument(changed));
  }
}

void DeletePortalPolicy(APIContext& ctx) {
  Policy policy;
  GenericItemDeleter(ctx, policy);
  NotifyPolicyChanged(AdminCaller(ctx).OrgID);
}

}  // namespace orv::dashboard::portal::api
