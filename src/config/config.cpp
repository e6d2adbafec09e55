/*
 * Implements the few configuration types that need more than plain fields: decoding a map from an
 * environment value, validating permissions, encoding the web client's options and testing for an
 * external broker.
 */
#include "config/config.hpp"

#include <fmt/format.h>
#include <array>

namespace orv::config {
namespace {

// Compared exactly, including case, so singular and plural spellings are separate entries.
constexpr std::array<std::string_view, 19> kObjectGroups = {
    "idm",       "log",        "apis",       "keys",        "certs",        "hooks",    "oauth",
    "users",     "portal",     "system",     "BaseGrp",     "IsAdmin",      "policies", "analytics",
    "websocket", "user_group", "websockets", "user_groups", "ResetPassword"};

bool IsKnownGroup(std::string_view group) {
  for (auto known : kObjectGroups) {
    if (known == group) return true;
  }
  return false;
}

// Gives one part more than there are separators, so empty text yields one empty part. The parts
// are views into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

void EnvMapString::Decode(std::string_view value) {
  // "a:1,b,c:2:3" gives a=1 and c=2. A repeated key keeps its last value, and an empty value
  // empties the map.
  StringMap fresh;
  for (auto item : Split(value, ',')) {
    auto parts = Split(item, ':');
    if (parts.size() < 2) continue;
    fresh[std::string(parts[0])] = std::string(parts[1]);
  }
  StringMap::operator=(std::move(fresh));
}

Status UserPermissionObject::IsValid() const {
  // Stops at the first bad entry in key order; an empty map passes.
  for (const auto& [group, level] : *this) {
    if (!IsKnownGroup(group)) return Fail("Invalid group found for user permissions");
    if (level != "read" && level != "admin" && level != "write") {
      return Fail(fmt::format("Invalid user permission level set for {}", group));
    }
  }
  return Ok();
}

// The record encoder has no failing path (every value it holds has a JSON form), so the
// options always come out as text.
std::string UIOptions::AsJSON() const { return record::ToJson(*this); }

bool Config::OibExternalHostIsPresent() const {
  return !OIB.Host.ConnectionString.empty() && !OIB.Host.Secret.empty();
}

}  // namespace orv::config
