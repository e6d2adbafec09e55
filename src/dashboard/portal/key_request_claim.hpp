#pragma once
// One approval per key request: the approval claims the stored request by turning `approved`
// from false to true in one conditional store update, before any credential is made. Of two
// simultaneous approvals only one gets the claim; a failed approval gives it back.
#include <string_view>

#include "dashboard/portal/stored.hpp"

namespace orv::dashboard::portal {

// True when this call turned the organisation's unapproved request `id` approved.
bool ClaimKeyRequestApproval(const ObjectId& id, std::string_view org_id);
// Turns the request unapproved again (after a failed approval); a failure is logged.
void ReleaseKeyRequestApproval(const ObjectId& id, std::string_view org_id);

}  // namespace orv::dashboard::portal
