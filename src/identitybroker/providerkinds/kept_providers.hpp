#pragma once
// Providers built for profiles, kept while the stored profiles stay as they were. The host
// tells the generation of the stored profiles (raised by every profile write, read before the
// profile is read); a provider is handed out again only at the generation it was built at, so a
// profile write shows on the very next request. Only providers that serve concurrent requests
// are kept; the others are built per request.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/profile.hpp"

namespace orv::identitybroker::providers {

class KeptProviders {
 public:
  // Profiles kept at most; past that every kept one is dropped and built again when asked.
  static constexpr std::size_t kMaxKept = 256;

  // The stored profiles' generation as the host counts it (opaque here: only compared).
  struct Generation {
    std::int64_t shared = 0;
    std::uint64_t local = 0;
    bool operator==(const Generation&) const = default;
  };

  // The provider kept for the profile id at generation `now`, or null.
  std::shared_ptr<quelp::QuelpProvider> Find(std::string_view id, const Generation& now) const;

  // The profile a provider was last kept for under the id, at whatever generation; null when
  // none is kept. Only a guess at the stored profile (it may have changed since): what a host
  // reads ahead for the request with it has to hold also when the guess is wrong.
  std::shared_ptr<const quelp::Profile> LastProfile(std::string_view id) const;

  // Keeps `provider`, built from `profile` as read after the generation `read_at` was read.
  // Providers kept at another generation are dropped; one that does not serve concurrent
  // requests is not kept.
  void Keep(std::string_view id, const Generation& read_at,
            std::shared_ptr<quelp::QuelpProvider> provider,
            std::shared_ptr<const quelp::Profile> profile);

 private:
  struct Kept {
    std::shared_ptr<quelp::QuelpProvider> provider;
    std::shared_ptr<const quelp::Profile> profile;
  };
  mutable std::mutex mu_;
  Generation generation_;
  std::unordered_map<std::string, Kept> kept_;
};

}  // namespace orv::identitybroker::providers
