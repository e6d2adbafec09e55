#pragma once
// Where the SAML service providers remember the assertions they have signed someone in with,
// set by the host at start: a store every server of the deployment shares (the host's Redis),
// so that an assertion spent on one server is refused by the others too. While none is set,
// each process remembers its own.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::identitybroker::providers {

// Stores `key` for `lifetime` unless it is stored already: true when this call stored it.
using SpentAssertionStore =
    std::function<Result<bool>(std::string_view key, std::chrono::seconds lifetime)>;

void SetSAMLSpentAssertionStore(SpentAssertionStore store);
SpentAssertionStore SAMLSpentAssertionStore();

}  // namespace orv::identitybroker::providers
