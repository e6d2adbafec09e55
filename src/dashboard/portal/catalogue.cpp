/*
 * Finds the catalogue entry that offers a policy: the organisation's record is loaded from the
 * store on each call and its entries are searched in order.
 */
#include "dashboard/portal/catalogue.hpp"

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/email_check.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::portal {

Status ApiCatalogueRecord::validate() const { return CheckDocumentEmail(Email); }

// The pointer leads into APIS, so it is good only until that vector changes or the record goes
// away.
APIDescription* ApiCatalogueRecord::EntryForPolicy(std::string_view policy_id) {
  for (auto& entry : APIS) {
    if (entry.PolicyID == policy_id) return &entry;
  }
  return nullptr;
}

Result<ApiCatalogueRecord> LoadCatalogueRecord(std::string_view org_id) {
  SearchParams search;
  search.Set("org_id", std::string(org_id));
  auto doc = detail::FindOneStored(kCatalogueCollection, search);
  if (!doc) return std::unexpected(doc.error());
  ApiCatalogueRecord catalogue;
  if (auto st = services::LoadRecord(*doc, catalogue); !st) return std::unexpected(st.error());
  return catalogue;
}

std::optional<APIDescription> GetCatalogueEntryForPolicy(std::string_view policy_id,
                                                         std::string_view org_id) {
  auto catalogue = LoadCatalogueRecord(org_id);
  // A failed load of whatever cause ends here: a missing catalogue, a store error and an
  // unreadable document give the same warning and no entry.
  if (!catalogue) {
    orv::log::Get().Warning("Catalogue entry not found");
    return std::nullopt;
  }
  // Copied out because the pointer dies with the local catalogue.
  if (const APIDescription* entry = catalogue->EntryForPolicy(policy_id)) return *entry;
  return std::nullopt;
}

}  // namespace orv::dashboard::portal
