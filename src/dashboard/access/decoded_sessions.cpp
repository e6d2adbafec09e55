#include "dashboard/access/decoded_sessions.hpp"

namespace orv::dashboard::access {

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
  std::lock_guard lock(mu_);
  auto it = decoded_.find(token);
  if (it != decoded_.end()) {
    it->second = Entry{std::string(stored), shared};
    return shared;
  }
  if (decoded_.size() >= capacity_) decoded_.erase(decoded_.begin());
  decoded_.emplace(std::string(token), Entry{std::string(stored), shared});
  return shared;
}

std::size_t DecodedSessions::Size() const {
  std::lock_guard lock(mu_);
  return decoded_.size();
}

}  // namespace orv::dashboard::access
