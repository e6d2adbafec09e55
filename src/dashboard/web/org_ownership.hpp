#pragma once
// The organisation check of the management API's handlers: a caller who belongs to an
// organisation acts only on that organisation's objects.
#include <string_view>

#include "dashboard/web/context.hpp"

namespace orv::dashboard::web {

// The signed-in user's organisation; empty without a session or organisation.
std::string_view CallerOrgID(const Context& ctx);

// True when the caller's org_id is empty or equals `org_id`; otherwise logs "Attempted access
// with mismatching OrgID", answers 500 "Attempted unauthorised access" and gives false.
bool HandleOrgOwnership(Context& ctx, std::string_view org_id);

}  // namespace orv::dashboard::web
