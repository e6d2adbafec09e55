#include "dashboard/access/session_read_before.hpp"

#include <utility>

namespace orv::dashboard::access {
namespace {

struct HeldSession {
  std::string token;
  std::optional<SharedSession> session;
};

thread_local HeldSession held_session;

}  // namespace

SessionReadBefore::~SessionReadBefore() { held_session.session.reset(); }

void SessionReadBefore::Hold(std::string_view token, Result<SharedSession> session) {
  held_session.session.reset();
  if (token.empty() || !session) return;
  held_session.token.assign(token);
  held_session.session = std::move(*session);
}

std::optional<Result<SharedSession>> TakeSessionReadBefore(std::string_view token) {
  if (!held_session.session || token != held_session.token) return std::nullopt;
  Result<SharedSession> taken(std::move(*held_session.session));
  held_session.session.reset();
  return taken;
}

}  // namespace orv::dashboard::access
