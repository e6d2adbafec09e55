#pragma once
// The assertions a SAML service provider has already signed someone in with: a signed response
// posted again (with the same pending-request cookie, while its time window is open) is refused.
#include <chrono>
#include <string>
#include <string_view>

namespace orv::identitybroker::providers {

// Records that the assertion `assertion_id` of the IdP `issuer` is spent, to be remembered
// until `until`: in the host's shared store when it set one (SetSAMLSpentAssertionStore), else
// in this process, whose entries past their time are dropped as new ones come. False when it
// was spent before and is still remembered, and when the shared store does not answer.
bool SpendAssertion(std::string_view issuer, std::string_view assertion_id,
                    std::chrono::system_clock::time_point until,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace orv::identitybroker::providers
