// Reading keys: one key, the key ids of the organisation (by API), a search, and a page of keys
// with their sessions.
#include <algorithm>

#include "config/global.hpp"
#include "dashboard/keys/api/handlers.hpp"
#include "dashboard/keys/api/key_steps.hpp"
#include "dashboard/web/pagination.hpp"
#include "lib/log/logger.hpp"
#include "lib/fanout/fanout.hpp"

namespace orv::dashboard::keys::api {
namespace {

auto KeyReadHandlersLog() { return orv::log::Get().WithField("prefix", "keys"); }

// Keeps the requested page of the ids and sets the number of pages.
void KeepPage(const APIContext& ctx, Keys& keys) {
  auto& ids = keys.Data.ApiKeys;
  const auto page = web::GetPageData(ctx, static_cast<std::int64_t>(ids.size()));
  std::vector<std::string> kept(ids.begin() + page.start, ids.begin() + page.end);
  ids.assign(kept.begin(), kept.end());
  ids.MarkSet();
  keys.Pages = page.pages;
}

}  // namespace

void GetKeyDetail(APIContext& ctx) {
  KeyOptions options = KeyOptionsFromRequest(ctx);
  KeyData key;
  if (auto owned = GetKeyDetailsWithOwnerCheck(Caller(ctx), options, key); !owned) {
    if (owned.error().Is(kOrgMismatch)) {
      KeyReadHandlersLog().WithError(owned.error().message).Error(kNonOwnedKey);
      return ctx.HandleError(kNonOwnedKey, 400);
    }
    KeyReadHandlersLog().WithError(owned.error().message).Error("Could not retrieve key detail");
    return ctx.HandleError("Could not retrieve key detail", 404);
  }
  ctx.WriteJSON(record::ToJson(key));
}

// Both list routes. The gateway filters by the caller's organisation, also when keys are
// hashed: a list of every organisation's keys is nobody's to see.
void GetKeys(APIContext& ctx) {
  Keys keys;
  if (!keys.GetKeys(Caller(ctx).OrgID, ctx.Param("apiId"))) {
    return ctx.HandleError("Could not retrieve keys", 404);
  }
  KeepPage(ctx, keys);
  ctx.WriteJSON(record::ToJson(keys));
}

void SearchKeys(APIContext& ctx) {
  Keys keys;
  if (!keys.SearchKeys(Caller(ctx).OrgID, ctx.Request().FormValue("q"), ctx.Param("apiId"))) {
    return ctx.HandleError("Could not search keys", 400);
  }
  KeepPage(ctx, keys);
  ctx.WriteJSON(record::ToJson(keys));
}

void GetKeysDetailed(APIContext& ctx) {
  const auto conf = config::Global();
  if (conf->HashKeys && !conf->EnableHashedKeysListing) {
    return ctx.HandleError("Hashed keys listing is disabled", 404);
  }
  const users::User& user = Caller(ctx);
  Keys keys;
  if (!keys.SearchKeys(user.OrgID, ctx.Request().FormValue("q"), "")) {
    return ctx.HandleError("Could not retrieve keys", 404);
  }
  KeepPage(ctx, keys);
  const auto& ids = keys.Data.ApiKeys;

  // One read per key, at once. A key that cannot be read is listed by its id alone; one of
  // another organisation is left out.
  std::vector<KeyData> slots(ids.size());
  std::vector<char> foreign(ids.size(), 0);
  lib::fanout::ForEachIndex(ids.size(), [&](std::size_t i) {
    KeyOptions options{.KeyID = ids[i], .OrgID = user.OrgID, .HashKeys = conf->HashKeys};
    KeyData key;
    auto owned = GetKeyDetailsWithOwnerCheck(user, options, key);
    if (owned) {
      slots[i] = std::move(key);
    } else if (owned.error().Is(kOrgMismatch)) {
      foreign[i] = 1;
    } else {
      slots[i].KeyHash = ids[i];
    }
  });
  KeysDetailed detailed;
  detailed.Pages = keys.Pages;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!foreign[i]) detailed.Keys.push_back(std::move(slots[i]));
  }
  detailed.Sort();
  ctx.WriteJSON(record::ToJson(detailed));
}

}  // namespace orv::dashboard::keys::api
