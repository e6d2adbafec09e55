#pragma once
// JSON Web Key sets by URL, shared by the whole process. A set is kept kKeySetLifetime; a URL
// is fetched at most once per kKeySetRetry, whether the fetch succeeded or not, so that
// neither unknown key ids nor a failing server make a fetch per request. Nothing a token does
// (an unknown "kid", a bad signature) drops a kept set.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/errors/error.hpp"

namespace orv::platform::oauthclient {

inline constexpr std::chrono::seconds kKeySetLifetime{240};
inline constexpr std::chrono::seconds kKeySetRetry{60};

// The set at `url` ({"keys": [...]}), fetched with connect and call time limits when none is
// kept or the kept one is older than kKeySetLifetime. A failed fetch's error is repeated,
// without fetching, until kKeySetRetry after it; an expired set is never served.
Result<nlohmann::json> CachedKeySet(const std::string& url);

// What CachedKeySet would answer without fetching: the kept set, or the failed fetch's error
// within kKeySetRetry; none when it would fetch, or while another thread fetches the URL.
// Never waits.
std::optional<Result<nlohmann::json>> KeptKeySet(const std::string& url);

// Forgets every kept set and fetch time (tests).
void ClearKeySetCache();

}  // namespace orv::platform::oauthclient
