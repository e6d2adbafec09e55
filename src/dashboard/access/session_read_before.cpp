/*
 * Ties sessions to HeldRead's per-thread hold: Hold keeps one under its token or drops what was
 * held, and TakeSessionReadBefore wraps a taken session as a result.
 */
#include "dashboard/access/session_read_before.hpp"

#include <utility>

namespace orv::dashboard::access {

void SessionReadBefore::Hold(std::string_view token, Result<SharedSession> session) {
  if (token.empty() || !session) {
    Drop();
    return;
  }
  HeldRead::Hold(token, std::move(*session));
}

std::optional<Result<SharedSession>> TakeSessionReadBefore(std::string_view token) {
  auto taken = threadheld::HeldRead<SharedSession>::Take(token);
  if (!taken) return std::nullopt;
  return Result<SharedSession>(std::move(*taken));
}

}  // namespace orv::dashboard::access
