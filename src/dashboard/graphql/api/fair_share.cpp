/*
 * Shares a fixed number of threads among organisations with waiting requests. Push checks the
 * limits and appends to the organisation's queue, and TakeNext moves one request from waiting to
 * running. Finished must follow for each request taken, or its thread stays counted as busy.
 * Nothing here locks, so calls from several threads need a lock outside.
 */
#include "dashboard/graphql/api/fair_share.hpp"

#include <algorithm>

namespace orv::dashboard::graphql::api {

FairShare::FairShare(FairShareLimits limits)
    : limits_(limits), cap_(ShareCap(std::max<std::size_t>(limits.threads, 1))) {}

std::size_t FairShare::ShareCap(std::size_t threads) {
  if (threads <= 1) return 1;
  // With 8 threads, 8 / 4 = 2 stay free and the cap is 6. With 3 the division gives 0, raised to
  // 1, so the cap is 2.
  return std::max<std::size_t>(threads - std::max<std::size_t>(threads / 4, 1), 1);
}

bool FairShare::Push(Request request) {
  if (waiting_ >= limits_.max_waiting) return false;
  // Subtracting avoids the overflow an addition could cause: with 60 of 100 bytes waiting, 40 more
  // pass and 41 are refused.
  if (request.bytes > limits_.max_waiting_bytes - std::min(waiting_bytes_, limits_.max_waiting_bytes)) {
    return false;
  }
  ++waiting_;
  waiting_bytes_ += request.bytes;
  Organisation& org = orgs_[request.org];
  org.waiting.push_back({next_order_++, std::move(request)});
  return true;
}

std::optional<FairShare::Request> FairShare::TakeNext() {
  if (running_ >= std::max<std::size_t>(limits_.threads, 1)) return std::nullopt;
  Organisation* chosen = nullptr;
  for (auto& [name, org] : orgs_) {
    if (org.waiting.empty() || org.running >= cap_) continue;
    if (chosen == nullptr || org.running < chosen->running ||
        (org.running == chosen->running &&
         org.waiting.front().order < chosen->waiting.front().order)) {
      chosen = &org;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  Request next = std::move(chosen->waiting.front().request);
  chosen->waiting.pop_front();
  ++chosen->running;
  ++running_;
  --waiting_;
  waiting_bytes_ -= next.bytes;
  return next;
}

void FairShare::Finished(const std::string& org) {
  auto it = orgs_.find(org);
  if (it == orgs_.end() || it->second.running == 0) return;
  --it->second.running;
  --running_;
  // Idle organisations are dropped, so the map and TakeNext's scan cover only those with work.
  if (it->second.running == 0 && it->second.waiting.empty()) orgs_.erase(it);
}

}  // namespace orv::dashboard::graphql::api
