#pragma once
// What the provider kinds share: their log entries, the messages of the operations a kind
// does not offer, and the redirect of a failed attempt.
#include <string>
#include <string_view>

#include "identitybroker/log/broker_log.hpp"
#include "platform/http/message/message.hpp"

namespace orv::identitybroker::providers {

inline constexpr std::string_view kMetadataNotImplemented = "metadata not implemented for provider";
inline constexpr std::string_view kCallbackNotImplemented = "Callback not implemented for provider";

// An entry with the kind's "prefix" on the broker's shared logger (its level re-read).
inline orv::log::Entry ProviderLog(std::string_view tag) { return log::Prefixed(log::Get(), tag); }

// Sends the browser to `location` with 301 Moved Permanently.
void RedirectPermanently(platform::http::Response& w, std::string_view location);

}  // namespace orv::identitybroker::providers
