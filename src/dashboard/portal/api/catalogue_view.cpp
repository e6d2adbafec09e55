#include "dashboard/portal/api/catalogue_view.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "platform/docstore/store.hpp"
#include "dashboard/services/kept_answer.hpp"
#include "dashboard/services/portal_catalogue_generation.hpp"

namespace orv::dashboard::portal::api {
namespace {

using Kept = services::KeptAnswer<services::Generation, CatalogueView>;

// The stored policies of the entries, by their id as the entries write it, read in one query
// (a catalogue may hold many entries). False when the store failed (logged).
bool ReadCataloguePolicies(const APIDescriptionList& entries,
                           std::map<std::string, keys::Policy, std::less<>>& by_id) {
  docstore::Array ids;
  for (const auto& entry : entries) {
    if (auto id = record::ObjectId::FromHex(entry.PolicyID)) ids.push_back(*id);
  }
  if (ids.empty()) return true;
  std::vector<keys::Policy> found;
  auto st = PortalDBHandler{}.GetLivePolicies(
      docstore::Document{{"_id", docstore::Document{{"$in", std::move(ids)}}}}, found);
  if (!st) {
    PortalLog().WithError(st.error().message).Error("Couldn't retrieve the catalogue's policies");
    return false;
  }
  std::map<std::string, const keys::Policy*, std::less<>> by_hex;
  for (const auto& policy : found) by_hex.emplace(policy.MID.Hex(), &policy);
  // Entries may write the id in either case: both spellings find it.
  for (const auto& entry : entries) {
    auto it = by_hex.find(record::ToLowerAscii(entry.PolicyID));
    if (it != by_hex.end()) by_id.emplace(entry.PolicyID, *it->second);
  }
  return true;
}

// The view read from the store. `complete` is false when it stands for no stored catalogue
// or a read failed: such a view is shown but not kept.
struct BuiltView {
  std::shared_ptr<const CatalogueView> view;
  bool complete = false;
};

// The chain's part: each entry's auth type and certificate mark from its policy, up to the
// first entry whose policy offers OAuth; and the policies' JSON forms for the member home.
// False when the policies could not be read.
bool AddEntriesForChain(APIDescriptionList entries, CatalogueView& view) {
  std::map<std::string, keys::Policy, std::less<>> policies;
  const bool read = ReadCataloguePolicies(entries, policies);
  for (const auto& [id, policy] : policies) {
    view.policies.emplace(id, record::ParseEncodedJson(record::ToJson(policy)));
  }
  for (auto& entry : entries) {
    keys::Policy policy;
    if (auto found = policies.find(entry.PolicyID); found != policies.end()) {
      policy = found->second;
    } else {
      PortalLog()
          .WithError(record::ObjectId::IsHex(entry.PolicyID) ? "not found"
                                                             : std::string(kInvalidObjectId))
          .Errorf("Couldn't retrieve policy: {}", entry.PolicyID);
    }
    const auto facts = policy.AuthFacts();
    entry.AuthType = facts.auth_type;
    entry.UseCertificate = facts.use_certificate;
    if (facts.oauth_enabled) {
      view.oauth_enabled = true;
      break;
    }
  }
  view.apis = record::Json::array();
  for (const auto& entry : entries) {
    record::Json item = record::ToJsonValue(entry);
    // The computed certificate mark is for the templates only; the record never writes it.
    item["use_certificate"] = entry.UseCertificate;
    view.apis.push_back(std::move(item));
  }
  return read;
}

BuiltView BuildView(std::string_view org_id) {
  auto view = std::make_shared<CatalogueView>();
  auto catalogue = portalkeys::ApiCatalogue::New();
  auto st = PortalDBHandler{}.GetOneBySearchParam({{"org_id", std::string(org_id)}}, catalogue);
  if (!st) {
    view->stored = platform::docstore::IsNotFound(st.error()) ? CatalogueView::Stored::kNotFound
                                                             : CatalogueView::Stored::kUnreadable;
    PortalLog().WithError(st.error().message).Errorf("Couldn't retrieve API catalogue: {}", org_id);
    AddEntriesForChain({}, *view);
    return {.view = std::move(view), .complete = false};
  }
  view->stored = CatalogueView::Stored::kFound;
  view->entries = catalogue.APIS;
  const bool complete = AddEntriesForChain(catalogue.APIS, *view);
  auto computed = record::ParseJson(catalogue.MarshalJSON());
  view->catalogue = computed ? std::move(*computed) : record::ToJsonValue(catalogue);
  return {.view = std::move(view), .complete = complete};
}

// One kept view per organisation with a stored catalogue: an organisation is only added once
// its view was kept, and taken out again when its catalogue is gone, so names asked for
// without a catalogue (any path can name one) leave nothing behind.
class KeptViews {
 public:
  std::shared_ptr<const CatalogueView> Get(std::string_view org_id) {
    auto& counter = services::PortalCatalogueGeneration();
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

}  // namespace

std::shared_ptr<const CatalogueView> OrganisationCatalogueView(std::string_view org_id) {
  static KeptViews views;
  return views.Get(org_id);
}

}  // namespace orv::dashboard::portal::api
