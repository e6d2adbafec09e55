#pragma once
// The node's liveness reply: "pass" with the component results the node's health gatherer
// published, "warn" when some failed, "fail" when all did; always HTTP 200.
#include <map>
#include <memory>
#include <string>

#include "lib/record/json.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

using HealthCheckStatus = std::string;  // "pass", "warn" or "fail"
inline constexpr std::string_view kHealthPass = "pass";
inline constexpr std::string_view kHealthWarn = "warn";
inline constexpr std::string_view kHealthFail = "fail";

struct HealthCheckItem {
  HealthCheckStatus Status;
  std::string Output;
  std::string ComponentType;
  std::string ComponentID;
  std::string Time;
};
ORV_RECORD(HealthCheckItem, (Status, "status"), (Output, "output", OmitEmpty()),
           (ComponentType, "componentType", OmitEmpty()), (ComponentID, "componentId", OmitEmpty()),
           (Time, "time"));

struct HealthCheckResponse {
  HealthCheckStatus Status;
  std::string Version;
  std::string Output;
  std::string Description;
  std::map<std::string, HealthCheckItem> Details;
};
ORV_RECORD(HealthCheckResponse, (Status, "status"), (Version, "version", OmitEmpty()),
           (Output, "output", OmitEmpty()), (Description, "description", OmitEmpty()),
           (Details, "details", OmitEmpty()));

using HealthCheckInfo = std::map<std::string, HealthCheckItem>;

// The component results in force (empty until the gatherer publishes some).
std::shared_ptr<const HealthCheckInfo> GetHealthCheckInfo();
void SetHealthCheckInfo(HealthCheckInfo info);

// GET only (405 "Method Not Allowed" otherwise).
void LiveCheckHandler(platform::http::Request& request, platform::http::Response& response);

}  // namespace orv::gatewaylib::controlapi
