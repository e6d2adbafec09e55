#pragma once
// The nonce the management server's node API handed out with its last answer; the next call
// (definitions, policies) sends it back.
#include <string>

namespace orv::gatewaylib::config {

std::string ServiceNonce();
void SetServiceNonce(std::string nonce);

}  // namespace orv::gatewaylib::config
