#pragma once
// The names under which this folder registers its route handlers and guards: the route tables
// name them with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::gatewaylink::api {

// Handlers.
inline constexpr std::string_view kGetNotifications = "GetNotifications";
inline constexpr std::string_view kGetNodes = "GetNodes";
inline constexpr std::string_view kGetNodeConfSchema = "GetNodeConfSchema";
inline constexpr std::string_view kGetNodeDetail = "GetNodeDetail";
inline constexpr std::string_view kSetNodeDetail = "SetNodeDetail";
inline constexpr std::string_view kRegisterNode = "RegisterNode";
inline constexpr std::string_view kPing = "Ping";
inline constexpr std::string_view kDeRegisterNode = "DeRegisterNode";
inline constexpr std::string_view kGetLiveAPIs = "GetLiveAPIs";
inline constexpr std::string_view kGetLivePolicies = "GetLivePolicies";
inline constexpr std::string_view kKeyQuotaNotification = "KeyQuotaNotification";

// Guards (middleware).
inline constexpr std::string_view kValidOrvIDRequired = "ValidOrvIDRequired";
inline constexpr std::string_view kValidOrvIDTokenRequired = "ValidOrvIDTokenRequired";

}  // namespace orv::dashboard::gatewaylink::api
