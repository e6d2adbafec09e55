#pragma once
// The administrative secret check of the gateway's own endpoints: the control API's, and an
// OAuth API's authorise-client endpoint, which only the API owner's trusted backend may call.
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::systemapi {

inline constexpr std::string_view kAdminAuthHeader = "X-Orv-Authorization";
inline constexpr std::string_view kInvalidSecretMessage =
    "Attempted administrative access with invalid or missing key!";

// Passes only requests whose "X-Orv-Authorization" equals `secret` (compared in constant time);
// an empty secret passes nothing. Others get 403 with kInvalidSecretMessage.
platform::http::Handler CheckIsAPIOwner(std::string secret, platform::http::Handler next);

}  // namespace orv::gatewaylib::systemapi
