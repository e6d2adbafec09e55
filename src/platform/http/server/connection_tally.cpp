/*
 * Admits connections up to a cap, shedding the longest waiting session to make room. Admit,
 * Attach, Detach and Release take the same mutex, so a session cannot be detached while Admit is
 * shedding it. The last holder of an admission triggers Release through the pointer's deleter.
 */
#include "platform/http/server/connection_tally.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace orv::platform::http::detail {

void ConnectionTally::Admission::Attach(Sheddable* session) {
  std::lock_guard lock(tally_.mu_);
  session_ = session;
}

void ConnectionTally::Admission::Detach() {
  std::lock_guard lock(tally_.mu_);
  session_ = nullptr;
}

std::shared_ptr<ConnectionTally::Admission> ConnectionTally::Admit() {
  std::lock_guard lock(mu_);
  // Shed connections stay listed until released: they are discounted here but fill the slack
  // below. With cap 2 and slack 1, a third connection gets in by shedding one.
  if (admitted_.size() - shedding_ >= cap_) {
    Admission* oldest = nullptr;
    Clock::time_point oldest_since = Clock::time_point::max();
    for (Admission* a : admitted_) {
      if (a->shed_ || a->session_ == nullptr) continue;
      const auto since = a->waiting_since_.load(std::memory_order_relaxed);
      // A busy admission holds time_point::max(), so this strict comparison never picks it.
      if (since < oldest_since) {
        oldest = a;
        oldest_since = since;
      }
    }
    if (oldest == nullptr) return nullptr;
    oldest->shed_ = true;
    ++shedding_;
    oldest->session_->Shed();
  }
  if (admitted_.size() >= cap_ + slack_) return nullptr;
  auto* admission = new Admission(*this);
  admission->index_ = admitted_.size();
  admitted_.push_back(admission);
  return std::shared_ptr<Admission>(admission,
                                    [self = shared_from_this()](Admission* a) { self->Release(a); });
}

void ConnectionTally::Release(Admission* admission) {
  {
    std::lock_guard lock(mu_);
    if (admission->shed_) --shedding_;
    Admission* last = admitted_.back();
    // The last entry fills the gap, and its index_ must follow it.
    admitted_[admission->index_] = last;
    last->index_ = admission->index_;
    admitted_.pop_back();
  }
  delete admission;
}

std::size_t ConnectionTally::Count() const {
  std::lock_guard lock(mu_);
  return admitted_.size();
}

std::size_t ConnectionCapFor(std::size_t descriptor_limit) {
  // A limit of 1024 leaves a margin of 128 and a cap of 896; for 50 the margin of 64 exceeds the
  // limit, so the cap is 16.
  const std::size_t margin = std::clamp<std::size_t>(descriptor_limit / 8, 64, 1024);
  return descriptor_limit > margin + 16 ? descriptor_limit - margin : 16;
}

std::size_t DefaultConnectionCap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return ConnectionCapFor(1 << 20);
  }
  return ConnectionCapFor(static_cast<std::size_t>(limit.rlim_cur));
}

}  // namespace orv::platform::http::detail
