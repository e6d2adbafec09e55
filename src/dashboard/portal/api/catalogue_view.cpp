#include "dashboard/portal/api/catalogue_view.hpp"

#include <map>
#include <string>
#include <vector>

#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/api/portal_context.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::portal::api {
namespace {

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

}  // namespace

bool BuildCatalogueView(std::string_view org_id, CatalogueView& view) {
  auto catalogue = portalkeys::ApiCatalogue::New();
  auto st = PortalDBHandler{}.GetOneBySearchParam({{"org_id", std::string(org_id)}}, catalogue);
  if (!st) {
    view.stored = platform::docstore::IsNotFound(st.error()) ? CatalogueView::Stored::kNotFound
                                                            : CatalogueView::Stored::kUnreadable;
    PortalLog().WithError(st.error().message).Errorf("Couldn't retrieve API catalogue: {}", org_id);
    AddEntriesForChain({}, view);
    return false;
  }
  view.stored = CatalogueView::Stored::kFound;
  view.entries = catalogue.APIS;
  for (const auto& entry : view.entries) view.entries_json.push_back(record::ToJsonValue(entry));
  const bool complete = AddEntriesForChain(catalogue.APIS, view);
  auto computed = record::ParseJson(catalogue.MarshalJSON());
  view.catalogue = computed ? std::move(*computed) : record::ToJsonValue(catalogue);
  return complete;
}

}  // namespace orv::dashboard::portal::api
