#pragma once
// What the single sign-on nonce checks of an organisation (that it is stored, and whether
// single sign-on is switched on for it), kept per organisation generation: read from the store
// once, then taken from here while no organisation has been written by any server process.
// The generation is read before the store, so what is kept at a generation was read after
// every write that generation counts; a write shows on the very next check.
//
//   OrganisationGenerationReadBefore held;       // a route whose nested call makes a nonce
//   held.Hold(generation read along);             // ... with what it reads first
//   auto sso = OrganisationSSOEnabled(org_id);    // the nonce check: takes it, or reads it
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dashboard/services/generation_counter.hpp"
#include "lib/errors/error.hpp"
#include "lib/threadheld/held_read.hpp"

namespace orv::dashboard::sso::api {

class KeptOrganisations {
 public:
  // Organisations kept at most; past that all are dropped and read again when asked.
  static constexpr std::size_t kMaxKept = 4096;

  // Whether single sign-on is on for the organisation, kept at generation `now`; nullopt when
  // nothing is kept for it at that generation.
  std::optional<bool> SSOEnabled(const services::Generation& now, std::string_view id) const;
  // Keeps what was read of the store after `now` was read; what was kept at another
  // generation is dropped.
  void Keep(const services::Generation& now, std::string_view id, bool sso_enabled);

 private:
  mutable std::mutex mutex_;
  std::optional<services::Generation> generation_;
  std::unordered_map<std::string, bool> sso_enabled_;
};

// The process's kept organisations.
KeptOrganisations& KeptOrganisationsOfProcess();

// Whether single sign-on is on for the stored organisation `id` (24 hexadecimal digits); the
// error of the store's read (logged there) when it is not stored or cannot be read. The
// generation is the one held on this thread by a route (taken once), else read now; when it
// cannot be read, the store is read and nothing kept.
Result<bool> OrganisationSSOEnabled(std::string_view id);

// The organisation generation read by a route ahead of its nested nonce call, held for the
// calling thread while this lives; what is not taken is dropped with it.
class OrganisationGenerationReadBefore : private threadheld::HeldRead<services::Generation> {
 public:
  // Holds the generation from a read of the counter's key; a failed read or a counter not
  // started holds nothing (the nonce check reads it itself).
  void Hold(const Result<std::string>& read);
};

}  // namespace orv::dashboard::sso::api
