#pragma once
// Reading backend settings (internal to the driver).
#include <optional>
#include <string>

#include "emaildriver/email_backend.hpp"

namespace orv::emaildriver {

// The value of a key that is present (possibly empty), or nothing.
inline std::optional<std::string> Setting(const EmailSettings& s, const std::string& key) {
  auto it = s.find(key);
  if (it == s.end()) return std::nullopt;
  return it->second;
}

}  // namespace orv::emaildriver
