/*
 * Moves a stored key request between unapproved and approved with a single conditional update, so
 * the store settles which of several callers wins. Claim and release are the same flip in opposite
 * directions.
 */
#include "dashboard/portal/key_request_claim.hpp"

#include <string>

#include "dashboard/portal/key_request.hpp"
#include "dashboard/users/store_access.hpp"
#include "lib/log/logger.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::portal {
namespace {

namespace docstore = platform::docstore;

// Sets `approved` to `to` on the request while it reads `from`; true when one was changed.
bool FlipApproved(const ObjectId& id, std::string_view org_id, bool from, bool to) {
  auto coll = services::OpenCollection(kKeyRequestsCollection);
  if (!coll) {
    services::StoreFailure(coll.error());
    return false;
  }
  docstore::FindAndModifyRequest req;
  // The expected old value is part of the query: after one claim has set `approved` to true, a
  // second finds no match and gets false.
  req.query = docstore::Document{{"_id", id}, {"org_id", std::string(org_id)}, {"approved", from}};
  req.update = docstore::Document{{"$set", docstore::Document{{"approved", to}}}};
  auto changed = (*coll)->FindAndModify(req);
  if (!changed) {
    // No match is an ordinary answer (already flipped, another organisation, unknown id), so only
    // other errors are reported as store failures.
    if (!docstore::IsNotFound(changed.error())) services::StoreFailure(changed.error());
    return false;
  }
  return true;
}

}  // namespace

bool ClaimKeyRequestApproval(const ObjectId& id, std::string_view org_id) {
  return FlipApproved(id, org_id, false, true);
}

void ReleaseKeyRequestApproval(const ObjectId& id, std::string_view org_id) {
  if (!FlipApproved(id, org_id, true, false)) {
    orv::log::Get()
        .WithField("prefix", "portal")
        .Error("Could not give back the approval of a failed key request");
  }
}

}  // namespace orv::dashboard::portal
