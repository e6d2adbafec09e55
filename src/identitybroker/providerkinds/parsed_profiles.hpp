#pragma once
// Profiles as parsed from their stored text, kept by that text. A sign-in reads its profile from
// the store every time (any server process may have changed it since), but parses it only when
// the text is one not parsed before: the parse was a fifth of a sign-in's work. Keyed by the
// whole text, a kept profile can never stand for another text, so no write has to tell.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "identitybroker/quelp/profile.hpp"
#include "lib/errors/error.hpp"

namespace orv::identitybroker::providers {

class ParsedProfiles {
 public:
  // Texts kept at most; past that every kept one is dropped and parsed again when asked.
  static constexpr std::size_t kMaxKept = 64;

  // The profile the text holds, or why it holds none (nothing is kept then).
  Result<std::shared_ptr<const quelp::Profile>> Parse(const std::string& text);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const quelp::Profile>> kept_;
};

}  // namespace orv::identitybroker::providers
