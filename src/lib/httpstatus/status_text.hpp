#pragma once
// Standard HTTP reason phrases, shared by the server and the outgoing client.
#include <string_view>

namespace orv::httpstatus {

// The standard reason phrase of a status code ("Not Found"), empty for unknown codes.
std::string_view StatusText(int status);

}  // namespace orv::httpstatus
