#pragma once

#include <string>
#include <string_view>

namespace orv::dashboard::pages {

// The owner name shown for an organisation on the organisation-choice pages; empty when the
// organisation cannot be read.
std::string OrganisationOwnerName(std::string_view org_id);

}  // namespace orv::dashboard::pages
