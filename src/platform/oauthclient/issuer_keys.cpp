/*
 * Keeps the signing keys of each issuer in one table for the whole process and fetches them
 * through the issuer's discovery document. A lookup answers from the kept keys and goes to the
 * network only on a miss; a renewal is asked for when a kept key fails a signature. Both go
 * through one refresh step that limits attempts to one per interval and one at a time per issuer.
 * The table's mutex guards the entries' data but is not held during requests, so one slow issuer
 * does not block the others.
 */
#include "platform/oauthclient/issuer_keys.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/oauthclient/oauth2.hpp"

namespace orv::platform::oauthclient {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct KidKey {
  std::string kid;
  KeyRef key;
};

// Where both locks are needed, fetching is taken first and the table's mutex after it; the
// opposite order could deadlock.
struct IssuerEntry {
  std::mutex fetching;  // held while this issuer's keys are fetched: one fetch at a time
  // The rest under AllIssuers().mutex.
  std::optional<std::vector<KidKey>> keys;
  // The start of the last attempt, whether it succeeded or not, so an issuer that fails is not
  // asked again before the interval ends.
  std::optional<SteadyClock::time_point> attempted;
  std::optional<ValidationError> last_error;
  bool in_flight = false;  // a fetch has begun and not yet stored its answer
};

struct IssuerTable {
  std::shared_mutex mutex;
  // Shared pointers let a caller go on using its entry after the table has been cleared.
  std::map<std::string, std::shared_ptr<IssuerEntry>> by_issuer;
};

IssuerTable& AllIssuers() {
  static IssuerTable issuers;
  return issuers;
}

std::shared_ptr<IssuerEntry> IssuerEntryFor(const std::string& issuer) {
  auto& all = AllIssuers();
  {
    std::shared_lock lock(all.mutex);
    if (auto it = all.by_issuer.find(issuer); it != all.by_issuer.end()) return it->second;
  }
  std::unique_lock lock(all.mutex);
  // Another thread may have added the entry between the two locks, so it is created only if it is
  // still null.
  auto& entry = all.by_issuer[issuer];
  if (!entry) entry = std::make_shared<IssuerEntry>();
  return entry;
}

// The kept key (the shared lock held by the caller).
std::optional<KeyRef> FindIssuerKey(const IssuerEntry& entry, const std::string& kid) {
  if (!entry.keys) return std::nullopt;
  for (const auto& k : *entry.keys) {
    // An empty kid takes the first key in the order of the issuer's set; a key stored without a
    // kid can be found only this way.
    if (kid.empty() || k.kid == kid) return k.key;
  }
  return std::nullopt;
}

bool IssuerFetchDue(const IssuerEntry& entry, SteadyClock::time_point now) {
  return !entry.attempted || now - *entry.attempted >= kIssuerRefreshInterval;
}

// Whether a caller that may not wait must leave the answer to one that may: a fetch is due or
// under way.
bool IssuerFetchPending(const IssuerEntry& entry) { return entry.in_flight || IssuerFetchDue(entry, SteadyClock::now()); }

// These two kinds select the "decoding" messages; other errors are reported as a failure to
// contact the endpoint.
bool UndecodableAnswer(const Error& error) {
  return error.Is(ErrorKind::kProtocol) || error.Is(ErrorKind::kRemote);
}

// The issuer's keys, fetched through its discovery document.
Validated<std::vector<KidKey>> FetchIssuerKeys(const std::string& issuer) {
  const std::string url = DiscoveryUrlOf(issuer);
  auto doc = FetchJsonObject(url);
  if (!doc) {
    if (UndecodableAnswer(doc.error())) {
      return Invalid(ValidationCode::kDiscoveryUndecodable,
                     "Failure while decoding the configuration retrived from endpoint " + url + ".");
    }
    return Invalid(ValidationCode::kDiscoveryUnreachable,
                   "Failure while contacting the configuration endpoint " + url + ".");
  }
  auto named = doc->find("issuer");
  auto jwks_uri = doc->find("jwks_uri");
  // The second form serves an issuer configured without a scheme whose document names itself with
  // one. Otherwise the match is exact, down to a trailing slash.
  const bool issuer_matches =
      named != doc->end() && named->is_string() &&
      (*named == issuer || *named == "https://" + issuer);
  if (!issuer_matches || jwks_uri == doc->end() || !jwks_uri->is_string()) {
    // A document naming another issuer would let that issuer's keys sign for this one.
    return Invalid(ValidationCode::kDiscoveryUndecodable,
                   "Failure while decoding the configuration retrived from endpoint " + url + ".");
  }
  const std::string set_url = jwks_uri->get<std::string>();
  auto set = FetchJsonObject(set_url);
  if (!set) {
    const bool undecodable = UndecodableAnswer(set.error());
    return Invalid(undecodable ? ValidationCode::kKeySetUndecodable
                               : ValidationCode::kKeySetUnreachable,
                   (undecodable ? "Failure while decoding the jwk retrieved from the endpoint "
                                : "Failure while contacting the jwk endpoint ") +
                       set_url + ": " + set.error().message);
  }
  auto list = set->find("keys");
  if (list == set->end() || !list->is_array()) {
    return Invalid(ValidationCode::kKeySetUndecodable,
                   "Failure while decoding the jwk retrieved from the endpoint " + set_url +
                       ": answer has no list of keys");
  }
  if (list->empty()) {
    return Invalid(ValidationCode::kKeySetEmpty,
                   "The jwk set retrieved for the issuer " + issuer + " does not contain any key.");
  }
  std::vector<KidKey> keys;
  for (const auto& jwk : *list) {
    auto key = jwk.is_object() ? KeyFromJwk(jwk) : Fail("not a key");
    // One unusable key refuses the whole set, so a stored set is always complete.
    if (!key) return Invalid(ValidationCode::kKeyUnusable, "The jwk key could not be marshalled.", 500);
    auto kid = jwk.find("kid");
    keys.push_back({kid != jwk.end() && kid->is_string() ? kid->get<std::string>() : "", *key});
  }
  return keys;
}

// Fetches the issuer's keys when due (the entry's fetching lock taken here). True when a new
// set was stored.
bool RefreshIssuer(IssuerEntry& entry, const std::string& issuer) {
  std::lock_guard fetching(entry.fetching);
  {
    // Checked again under the fetching lock: a caller that waited there for another's fetch finds
    // the attempt recent and does not repeat it.
    std::shared_lock lock(AllIssuers().mutex);
    if (!IssuerFetchDue(entry, SteadyClock::now())) return false;
  }
  {
    std::unique_lock lock(AllIssuers().mutex);
    // Both are set before the request. The new time alone would make the fetch look done, and a
    // caller that may not wait would get a refusal while the key is still on its way; in_flight
    // keeps its answer open.
    entry.attempted = SteadyClock::now();
    entry.in_flight = true;
  }
  auto keys = FetchIssuerKeys(issuer);
  std::unique_lock lock(AllIssuers().mutex);
  entry.in_flight = false;
  if (!keys) {
    // Keys from an earlier fetch stay in use when a later one fails.
    entry.last_error = keys.error();
    return false;
  }
  entry.last_error.reset();
  entry.keys = std::move(*keys);
  return true;
}

}  // namespace

std::string DiscoveryUrlOf(const std::string& issuer) {
  std::string url = issuer == kSchemelessIssuerHost ? "https://" + issuer : issuer;
  if (url.ends_with('/')) url.pop_back();
  return url + "/.well-known/openid-configuration";
}

std::optional<Validated<KeyRef>> IssuerSigningKey(const std::string& issuer,
                                                  const std::string& kid, bool may_fetch) {
  auto entry = IssuerEntryFor(issuer);
  {
    std::shared_lock lock(AllIssuers().mutex);
    // A kept key is returned whatever its age; the interval limits fetches and does not make keys
    // expire.
    if (auto key = FindIssuerKey(*entry, kid)) return *key;
    if (!may_fetch && IssuerFetchPending(*entry)) return std::nullopt;
  }
  // The result is not needed: the lookup below also finds a set that another thread stored while
  // this one waited.
  if (may_fetch) RefreshIssuer(*entry, issuer);
  std::shared_lock lock(AllIssuers().mutex);
  if (auto key = FindIssuerKey(*entry, kid)) return *key;
  // A fetch error is reported only while the issuer has no keys at all. Once a set is kept, a miss
  // is an unknown kid even if the latest fetch failed.
  if (!entry->keys && entry->last_error) return std::unexpected(*entry->last_error);
  return Invalid(ValidationCode::kKidUnknown, "The jwk set retrieved for the issuer " + issuer +
                                                  " does not contain a key identifier " + kid + ".");
}

// No answer means a fetch is due or running and the caller may not wait; false means that this
// call stored no new set, and true that it did.
std::optional<bool> RenewIssuerKeys(const std::string& issuer, bool may_fetch) {
  auto entry = IssuerEntryFor(issuer);
  if (!may_fetch) {
    std::shared_lock lock(AllIssuers().mutex);
    if (IssuerFetchPending(*entry)) return std::nullopt;
    return false;
  }
  return RefreshIssuer(*entry, issuer);
}

// A fetch still running keeps its entry alive and stores into it, but later lookups start from a
// new, empty entry.
void ClearIssuerKeys() {
  std::unique_lock lock(AllIssuers().mutex);
  AllIssuers().by_issuer.clear();
}

// Only the times are reset, so kept keys go on serving while the next miss or failed signature may
// fetch at once.
void ForgetIssuerFetchTimes() {
  std::unique_lock lock(AllIssuers().mutex);
  for (auto& [issuer, entry] : AllIssuers().by_issuer) entry->attempted.reset();
}

}  // namespace orv::platform::oauthclient
