#include "dashboard/portal/api/organisation_view.hpp"

#include <map>
#include <mutex>
#include <string>
#include <typeinfo>

#include "config/global.hpp"
#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/services/kept_answer.hpp"
#include "dashboard/services/portal_generation.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::portal::api {
namespace {

using Kept = services::KeptAnswer<services::Generation, OrganisationView>;

// One stored document of the organisation's content into `into`. False when the store failed
// (a missing document is no failure: `found` says which).
template <class T>
bool ReadOne(const SearchParams& search, std::optional<T>& into) {
  T doc{};
  auto st = PortalDBHandler{}.GetOneBySearchParam(search, doc);
  if (st) into = std::move(doc);
  return st || platform::docstore::IsNotFound(st.error());
}

// The view read from the store. `complete` is false when it stands for no stored catalogue
// or a read failed: such a view is shown but not kept.
struct BuiltView {
  std::shared_ptr<const OrganisationView> view;
  bool complete = false;
};

BuiltView BuildView(std::string_view org_id) {
  auto view = std::make_shared<OrganisationView>();
  bool complete = BuildCatalogueView(org_id, view->catalogue);
  const std::string org(org_id);

  std::optional<Menus> menus;
  complete = ReadOne(SearchParams{{"is_active", true}, {"org_id", org}}, menus) && complete;
  // Logged when read, not for every page shown from the view: an organisation need not have
  // menus.
  if (!menus) PortalLog().WithField("org_id", org).Error("No menus found");
  view->menus = record::ToJsonValue(menus ? menus->List : Menus{}.List);

  complete = ReadOne(SearchParams{{"org_id", org}}, view->config) && complete;
  if (view->config) {
    view->config->HashKeys = config::BorrowGlobal().HashKeys;
    view->config_json = record::ToJsonValue(*view->config);
  }

  complete = ReadOne(SearchParams{{"is_homepage", true}, {"org_id", org}}, view->home) && complete;
  if (view->home) view->home_json = record::ToJsonValue(*view->home);
  return {.view = std::move(view), .complete = complete};
}

// One kept view per organisation with a stored catalogue: an organisation is only added once
// its view was kept, and taken out again when its catalogue is gone, so names asked for
// without a catalogue (any path can name one) leave nothing behind.
class KeptViews {
 public:
  std::shared_ptr<const OrganisationView> KeptAt(std::string_view org_id,
                                                 const services::Generation& generation) {
    std::shared_ptr<Kept> kept = Find(org_id);
    return kept ? kept->KeptAt(generation) : nullptr;
  }

  std::shared_ptr<const OrganisationView> Get(std::string_view org_id) {
    auto& counter = services::PortalGeneration();
    const Result<services::Generation> read = counter.Current();
    std::shared_ptr<Kept> kept = Find(org_id);
    if (!kept) {
      // Not kept yet: read it once outside the map, and keep it only when it is whole.
      if (!read) return BuildView(org_id).view;
      BuiltView built = BuildView(org_id);
      if (built.complete) Add(org_id)->Get(read, [&] { return read; }, [&] { return built.view; });
      return built.view;
    }
    BuiltView uncached;
    auto view = kept->Get(read, [&] { return counter.Current(); }, [&] {
      uncached = BuildView(org_id);
      return uncached.complete ? uncached.view : nullptr;
    });
    if (view) return view;
    Remove(org_id, kept);
    // Built by this call and not kept, or by another caller's run that this one joined.
    return uncached.view ? uncached.view : BuildView(org_id).view;
  }

 private:
  std::shared_ptr<Kept> Find(std::string_view org_id) {
    std::lock_guard lock(mu_);
    auto it = views_.find(org_id);
    return it == views_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Kept> Add(std::string_view org_id) {
    std::lock_guard lock(mu_);
    auto& kept = views_[std::string(org_id)];
    if (!kept) kept = std::make_shared<Kept>();
    return kept;
  }
  void Remove(std::string_view org_id, const std::shared_ptr<Kept>& kept) {
    std::lock_guard lock(mu_);
    auto it = views_.find(org_id);
    if (it != views_.end() && it->second == kept) views_.erase(it);
  }

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Kept>, std::less<>> views_;
};

// The view a request read, for the rest of its steps.
struct RequestView {
  std::string org_id;
  std::shared_ptr<const OrganisationView> view;
};

KeptViews& Views() {
  static KeptViews views;
  return views;
}

// The view held for the request when it is answered on the I/O thread; null otherwise.
const HeldOrganisationView* HeldView(const PortalContext& ctx) {
  const platform::http::Prepared* held = access::HeldForAnswer(ctx.Request());
  if (held == nullptr || typeid(*held) != typeid(HeldOrganisationView)) return nullptr;
  return static_cast<const HeldOrganisationView*>(held);
}

}  // namespace

std::shared_ptr<const OrganisationView> KeptOrganisationViewAt(
    std::string_view org_id, const services::Generation& generation) {
  return Views().KeptAt(org_id, generation);
}

std::shared_ptr<const OrganisationView> RequestOrganisationView(PortalContext& ctx) {
  auto& read = ctx.Exchange().Get<RequestView>();
  if (!read.view || read.org_id != ctx.OrgId) {
    const HeldOrganisationView* held = HeldView(ctx);
    read.view = held != nullptr && held->org_id == ctx.OrgId ? held->view : Views().Get(ctx.OrgId);
    read.org_id = ctx.OrgId;
  }
  return read.view;
}

std::shared_ptr<const CatalogueView> RequestCatalogueView(PortalContext& ctx) {
  auto view = RequestOrganisationView(ctx);
  return std::shared_ptr<const CatalogueView>(view, &view->catalogue);
}

}  // namespace orv::dashboard::portal::api
