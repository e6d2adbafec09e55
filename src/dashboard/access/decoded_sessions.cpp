#include "dashboard/access/decoded_sessions.hpp"

namespace orv::dashboard::access {

Result<web::UserSession> DecodedSessions::Decode(std::string_view stored) {
  std::shared_ptr<const web::UserSession> known;
  {
    std::lock_guard lock(mu_);
    if (auto it = decoded_.find(stored); it != decoded_.end()) known = it->second;
  }
  if (known) return *known;  // copied outside the lock
  auto session = web::DecodeUserSession(stored);
  if (!session) return session;
  auto kept = std::make_shared<const web::UserSession>(*session);
  std::lock_guard lock(mu_);
  if (decoded_.size() >= capacity_ && !decoded_.empty()) decoded_.erase(decoded_.begin());
  if (capacity_ > 0) decoded_.insert_or_assign(std::string(stored), std::move(kept));
  return session;
}

std::size_t DecodedSessions::Size() const {
  std::lock_guard lock(mu_);
  return decoded_.size();
}

}  // namespace orv::dashboard::access
