#include "dashboard/access/decoded_sessions.hpp"

#include <cstdint>
#include <cstring>

namespace orv::dashboard::access {

std::size_t DecodedSessions::TokenHash::operator()(std::string_view s) const {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = s.size() * kMultiplier;
  auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  };
  std::size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    mix(word);
  }
  if (at < s.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + at, s.size() - at);
    mix(word);
  }
  return static_cast<std::size_t>(hash);
}

Result<SharedSession> DecodedSessions::Decode(std::string_view token, std::string_view stored) {
  {
    std::lock_guard lock(mu_);
    if (auto it = decoded_.find(token); it != decoded_.end() && it->second.stored == stored) {
      return it->second.session;
    }
  }
  auto session = web::DecodeUserSession(stored);
  if (!session) return std::unexpected(session.error());
  auto shared = std::make_shared<const web::UserSession>(std::move(*session));
  if (capacity_ == 0) return shared;
  const bool under_access_key = shared->UserData.AccessKey == token;
  std::lock_guard lock(mu_);
  auto it = decoded_.find(token);
  if (it != decoded_.end()) {
    it->second = Entry{std::string(stored), shared, under_access_key};
    return shared;
  }
  if (decoded_.size() >= capacity_) decoded_.erase(decoded_.begin());
  decoded_.emplace(std::string(token), Entry{std::string(stored), shared, under_access_key});
  return shared;
}

bool DecodedSessions::LastUnderAccessKey(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = decoded_.find(token);
  return it != decoded_.end() && it->second.under_access_key;
}

std::size_t DecodedSessions::Size() const {
  std::lock_guard lock(mu_);
  return decoded_.size();
}

}  // namespace orv::dashboard::access
