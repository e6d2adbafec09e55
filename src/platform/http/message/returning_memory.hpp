#pragma once
// A handler after whose large requests or answers the memory their handling allocated and
// freed goes back to the system instead of staying with the allocator.
//
//   server->Serve(ReturningFreedMemory(routes));
#include "platform/http/message/message.hpp"

namespace orv::platform::http {

Handler ReturningFreedMemory(Handler handler);

// The same after one request, for a handler that cannot be wrapped.
void ReturnMemoryAfter(const Request& request, const Response& response);

}  // namespace orv::platform::http
