#include "identitybroker/providers/saml_replay.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "identitybroker/providerkinds/saml_spent_store.hpp"
#include "identitybroker/providers/provider_common.hpp"
#include "identitybroker/providers/saml_middleware.hpp"
#include "lib/secure/secure.hpp"

namespace orv::identitybroker::providers {
namespace {

using Clock = std::chrono::system_clock;

// The shared store's keys: the digest of the issuer and the assertion id follows.
constexpr std::string_view kSpentKeyPrefix = "saml-spent-assertion-";

struct SpentAssertions {
  std::mutex mu;
  // Issuer and assertion id (joined by a NUL, which neither holds) to the end of its memory.
  std::map<std::string, Clock::time_point, std::less<>> until;
  // The same entries by their end, for dropping the old ones.
  std::multimap<Clock::time_point, std::string> by_end;
};

SpentAssertions& Spent() {
  static SpentAssertions spent;
  return spent;
}

}  // namespace

bool SpendAssertion(std::string_view issuer, std::string_view assertion_id, Clock::time_point until,
                    Clock::time_point now) {
  std::string key(issuer);
  key.push_back('\0');
  key.append(assertion_id);
  if (auto shared = SAMLSpentAssertionStore()) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
    auto stored = shared(std::string(kSpentKeyPrefix) + secure::Sha256Hex(key),
                         std::max(left, std::chrono::seconds(1)));
    if (!stored) {
      ProviderLog(SAMLLogTag)
          .WithError(stored.error().message)
          .Error("Could not record the spent SAML assertion");
      return false;
    }
    return *stored;
  }
  auto& spent = Spent();
  std::lock_guard lock(spent.mu);
  while (!spent.by_end.empty() && spent.by_end.begin()->first <= now) {
    auto oldest = spent.by_end.begin();
    if (auto it = spent.until.find(oldest->second);
        it != spent.until.end() && it->second == oldest->first) {
      spent.until.erase(it);
    }
    spent.by_end.erase(oldest);
  }
  if (spent.until.contains(key)) return false;
  spent.until.emplace(key, until);
  spent.by_end.emplace(until, std::move(key));
  return true;
}

}  // namespace orv::identitybroker::providers
