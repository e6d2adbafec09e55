/*
 * Expires watched connections whose deadline has passed, using one timer that is armed again after
 * each pass over a list of weak pointers.
 */
#include "platform/http/server/deadlines.hpp"

namespace orv::platform::http::detail {

void Deadlines::Start() { Arm(); }

void Deadlines::Arm() {
  timer_.expires_after(kCheckEvery);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    CheckNow();
    Arm();
  });
}

void Deadlines::CheckNow() {
  const auto now = Clock::now();
  std::size_t i = 0;
  while (i < watched_.size()) {
    auto watched = watched_[i].lock();
    if (!watched) {
      // The last entry fills the gap and `i` stays put, so the moved entry is checked next.
      watched_[i] = std::move(watched_.back());
      watched_.pop_back();
      continue;
    }
    if (watched->due_.load(std::memory_order_relaxed) <= now) {
      // Clearing comes first, so a new deadline set within Expire is kept.
      watched->NoDeadline();
      watched->Expire();
    }
    ++i;
  }
}

void Deadlines::EndAll() {
  for (const auto& watched : watched_) {
    if (auto alive = watched.lock()) {
      alive->NoDeadline();
      alive->Expire();
    }
  }
  watched_.clear();
}

}  // namespace orv::platform::http::detail
