#pragma once
// The process-wide instrumentation stream (`instrument`). It is made without sinks, so every
// record costs next to nothing until SetupInstrumentation adds the StatsD sink at start.
//
//   services::Instrument().NewJob("OrganisationsAPI").Event("org_created");
//   services::RecordSignIn("DashboardUserLogin", user.OrgID);
#include <string_view>

#include "lib/instrument/stream.hpp"

namespace orv::dashboard::services {

instrument::Stream& Instrument();

// A successful sign-in: on the job `job`, the events "LoggedInCount" and then the
// organisation's id followed by ".LoggedIn".
void RecordSignIn(std::string_view job, std::string_view org_id);

}  // namespace orv::dashboard::services
