/*
 * Wraps a handler so that, once it returns, an exchange whose bodies are large together gives
 * freed memory back to the system.
 */
#include "platform/http/message/returning_memory.hpp"

#include "platform/memory/allocator.hpp"

namespace orv::platform::http {

void ReturnMemoryAfter(const Request& request, const Response& response) {
  const auto body = response.BodyParts();
  if (request.body.size() + body[0].size() + body[1].size() >=
      platform::memory::kLargeExchangeBytes) {
    platform::memory::ReturnFreedMemory();
  }
}

Handler ReturningFreedMemory(Handler handler) {
  // An exception from the handler skips the return.
  return [handler = std::move(handler)](Request& request, Response& response) {
    handler(request, response);
    ReturnMemoryAfter(request, response);
  };
}

}  // namespace orv::platform::http
