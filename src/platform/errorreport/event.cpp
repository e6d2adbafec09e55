/*
 * Turns one report into the JSON text of an event: EventJson fills an Event from the report, and
 * the ORV_RECORD line ties its members to the JSON keys that record::ToJson writes.
 */
#include "platform/errorreport/event.hpp"

#include <map>

#include "lib/record/json.hpp"

namespace orv::platform::errorreport {
namespace {

struct Event {
  std::string EventID;
  record::Time Timestamp;
  std::string Level;
  std::string Logger;
  std::string Platform;
  std::string Message;
  std::string ServerName;
  std::map<std::string, std::string> Extra;
};
ORV_RECORD(Event, (EventID, "event_id"), (Timestamp, "timestamp"), (Level, "level"),
           (Logger, "logger", OmitEmpty()), (Platform, "platform"), (Message, "message"),
           (ServerName, "server_name", OmitEmpty()), (Extra, "extra", OmitEmpty()));

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

std::string EventJson(const Report& report, std::string_view event_id,
                      std::string_view server_name) {
  Event event;
  event.EventID = std::string(event_id);
  std::int64_t seconds = report.unix_ns / kNanosPerSecond;
  std::int64_t nanos = report.unix_ns % kNanosPerSecond;
  // C++ division rounds toward zero, so a time before 1970 leaves a negative remainder: -1 ns
  // gives 0 s and -1 ns, moved here to -1 s and 999,999,999 ns.
  if (nanos < 0) {
    --seconds;
    nanos += kNanosPerSecond;
  }
  event.Timestamp = record::Time::FromUnix(seconds, static_cast<std::int32_t>(nanos));
  event.Level = report.level;
  event.Logger = report.logger;
  event.Platform = "native";
  event.Message = report.message;
  event.ServerName = std::string(server_name);
  // When a key occurs twice in the fields, the later value wins.
  for (const auto& [key, value] : report.fields) event.Extra[key] = value;
  return record::ToJson(event);
}

}  // namespace orv::platform::errorreport
