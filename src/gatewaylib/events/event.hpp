#pragma once
// Gateway events: the message handed to handlers, the meta records of the events, and the
// handler interface.
#include <cstdint>
#include <memory>
#include <string>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::events {

using Json = nlohmann::json;
using OrvEvent = std::string;

inline constexpr std::string_view kEventQuotaExceeded = "QuotaExceeded";
inline constexpr std::string_view kEventRateLimitExceeded = "RatelimitExceeded";
inline constexpr std::string_view kEventAuthFailure = "AuthFailure";
inline constexpr std::string_view kEventKeyExpired = "KeyExpired";
inline constexpr std::string_view kEventVersionFailure = "VersionFailure";
inline constexpr std::string_view kEventOrgQuotaExceeded = "OrgQuotaExceeded";
inline constexpr std::string_view kEventOrgRateLimitExceeded = "OrgRateLimitExceeded";
inline constexpr std::string_view kEventTriggerExceeded = "TriggerExceeded";
inline constexpr std::string_view kEventBreakerTriggered = "BreakerTriggered";
inline constexpr std::string_view kEventHostDown = "HostDown";
inline constexpr std::string_view kEventHostUp = "HostUp";
inline constexpr std::string_view kEventTokenCreated = "TokenCreated";
inline constexpr std::string_view kEventTokenDeleted = "TokenDeleted";

// Fields every meta record carries; they stand at the top level of the record's JSON.
struct EventMetaDefault {
  std::string Message;
  std::string OriginatingRequest;
};
ORV_RECORD(EventMetaDefault, (Message, "Message"), (OriginatingRequest, "OriginatingRequest"));

// Keys in meta records are masked (config::ObfuscateKey) by whoever fills them.
struct EventKeyFailureMeta {
  EventMetaDefault Default;
  std::string Path;
  std::string Origin;
  std::string Key;
};
ORV_RECORD(EventKeyFailureMeta, (Default, "", Inline()), (Path, "Path"), (Origin, "Origin"),
           (Key, "Key"));

struct EventVersionFailureMeta {
  EventMetaDefault Default;
  std::string Path;
  std::string Origin;
  std::string Key;
  std::string Reason;
};
ORV_RECORD(EventVersionFailureMeta, (Default, "", Inline()), (Path, "Path"), (Origin, "Origin"),
           (Key, "Key"), (Reason, "Reason"));

struct EventCurcuitBreakerMeta {
  EventMetaDefault Default;
  std::string Path;
  std::string APIID;
  int CircuitEvent = 0;
};
ORV_RECORD(EventCurcuitBreakerMeta, (Default, "", Inline()), (Path, "Path"), (APIID, "APIID"),
           (CircuitEvent, "CircuitEvent"));

struct EventHostStatusMeta {
  EventMetaDefault Default;
  Json HostInfo;
};
ORV_RECORD(EventHostStatusMeta, (Default, "", Inline()), (HostInfo, "HostInfo"));

struct EventTokenMeta {
  EventMetaDefault Default;
  std::string Org;
  std::string Key;
};
ORV_RECORD(EventTokenMeta, (Default, "", Inline()), (Org, "Org"), (Key, "Key"));

struct EventTriggerExceededMeta {
  EventMetaDefault Default;
  std::string OrgID;
  std::string Key;
  std::int64_t TriggerLimit = 0;
  std::int64_t UsagePercentage = 0;
};
ORV_RECORD(EventTriggerExceededMeta, (Default, "", Inline()), (OrgID, "org_id"), (Key, "key"),
           (TriggerLimit, "trigger_limit"), (UsagePercentage, "usage_percentage"));

// What every handler of one firing receives. Meta is the meta record's JSON form.
struct EventMessage {
  OrvEvent Type;
  Json Meta;
  std::string TimeStamp;
};
ORV_RECORD(EventMessage, (Type, "Type"), (Meta, "Meta"), (TimeStamp, "TimeStamp"));

// The local time in the long form "2026-12-16 10:33:00.123456 +0100 CET".
std::string LongTimeStamp();

class OrvEventHandler {
 public:
  virtual ~OrvEventHandler() = default;
  virtual void HandleEvent(const EventMessage& message) = 0;
  // `conf` is the handler's meta object.
  virtual Status Init(const Json& conf) = 0;
};

}  // namespace orv::gatewaylib::events
