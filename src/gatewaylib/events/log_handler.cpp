/*
 * Renders an event as a single text line and logs it as a warning. Init stores the prefix, and
 * HandleEvent only reads it, taking the extra fields from the event's meta through Text.
 */
#include "gatewaylib/events/log_handler.hpp"

#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::events {
namespace {

// Gives an empty string for a missing field or a meta that is no object, so the line keeps its
// colons. Values that are not strings appear as JSON, the number 5 as "5".
std::string Text(const Json& meta, const char* name) {
  if (!meta.is_object()) return {};
  auto it = meta.find(name);
  if (it == meta.end()) return {};
  return it->is_string() ? it->get<std::string>() : record::DumpJson(*it);
}

}  // namespace

Status LogMessageEventHandler::Init(const Json& conf) {
  if (conf.is_object()) {
    if (auto it = conf.find("prefix"); it != conf.end() && it->is_string()) prefix_ = *it;
  }
  return Ok();
}

void LogMessageEventHandler::HandleEvent(const EventMessage& message) {
  std::string line = prefix_ + ":" + message.Type;
  if (message.Type == kEventQuotaExceeded) {
    line += ":" + Text(message.Meta, "Key") + ":" + Text(message.Meta, "Origin") + ":" +
            Text(message.Meta, "Path");
  } else if (message.Type == kEventBreakerTriggered) {
    line += ":" + Text(message.Meta, "APIID") + ":" + Text(message.Meta, "Path") + ": [STATUS] " +
            Text(message.Meta, "CircuitEvent");
  }
  log::Get().Base().Warning(line);
}

}  // namespace orv::gatewaylib::events
