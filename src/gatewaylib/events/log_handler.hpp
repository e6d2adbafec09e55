#pragma once
// Writes each event as one warning line: the prefix, ":" and the event name; quota events add
// the (masked) key, origin and path, breaker events the API id, path and breaker code.
#include "gatewaylib/events/event.hpp"

namespace orv::gatewaylib::events {

class LogMessageEventHandler : public OrvEventHandler {
 public:
  // The meta's "prefix" text; a missing or non-text prefix leaves it empty.
  Status Init(const Json& conf) override;
  void HandleEvent(const EventMessage& message) override;

 private:
  std::string prefix_;
};

}  // namespace orv::gatewaylib::events
