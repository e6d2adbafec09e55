/*
 * Runs posted tasks on a fixed set of threads, choosing the thread by a hash of the organisation
 * id, so tasks of one organisation run one after another in posting order. Each strand's mutex
 * guards its queue and flags, and its one condition variable wakes both the worker and a waiting
 * Drain. A separate map under a reader-writer lock holds the last verdicts.
 */
#include "gatewaylib/middleware/ratelimit/org_strands.hpp"

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

OrgStrands::OrgStrands(std::size_t threads, std::size_t queue_limit) : queue_limit_(queue_limit) {
  // At least one strand even for 0 threads, since Post takes the hash modulo their number.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    strands_.push_back(std::make_unique<Strand>());
    Strand& strand = *strands_.back();
    strand.thread = std::thread([&strand] { Run(strand); });
  }
}

OrgStrands::~OrgStrands() {
  // Every strand is told to stop before the first join, so they work off their queues in parallel.
  for (auto& strand : strands_) {
    {
      std::lock_guard lock(strand->mu);
      strand->stopping = true;
    }
    strand->changed.notify_all();
  }
  for (auto& strand : strands_) strand->thread.join();
}

bool OrgStrands::Post(const std::string& org_id, std::function<void()> work) {
  Strand& strand = *strands_[std::hash<std::string>{}(org_id) % strands_.size()];
  {
    std::lock_guard lock(strand.mu);
    // The running task has left the queue and does not count: with a limit of 2, one runs, two
    // wait and the next is refused.
    if (strand.stopping || strand.queue.size() >= queue_limit_) return false;
    strand.queue.push_back(std::move(work));
  }
  strand.changed.notify_all();
  return true;
}

void OrgStrands::Drain() {
  for (auto& strand : strands_) {
    std::unique_lock lock(strand->mu);
    // An empty queue is not enough, as the last task may be popped but still running.
    strand->changed.wait(lock, [&] { return strand->queue.empty() && !strand->running; });
  }
}

void OrgStrands::Run(Strand& strand) {
  std::unique_lock lock(strand.mu);
  for (;;) {
    strand.changed.wait(lock, [&] { return strand.stopping || !strand.queue.empty(); });
    if (strand.queue.empty()) return;  // stopping, nothing left
    auto work = std::move(strand.queue.front());
    strand.queue.pop_front();
    strand.running = true;
    // Unlocked while the task runs, so that Post never waits for a task to finish.
    lock.unlock();
    try {
      work();
    } catch (const std::exception& e) {
      log::Get().WithError(e.what()).Error("Organisation task failed");
    }
    lock.lock();
    strand.running = false;
    strand.changed.notify_all();
  }
}

std::optional<bool> OrgVerdicts::Last(const std::string& org_id) const {
  std::shared_lock lock(mu_);
  auto found = active_.find(org_id);
  if (found == active_.end()) return std::nullopt;
  return found->second;
}

void OrgVerdicts::Set(const std::string& org_id, bool active) {
  std::unique_lock lock(mu_);
  active_[org_id] = active;
}

OrgStrands& OrgVerdictStrands() {
  static OrgStrands strands(4, 10000);
  return strands;
}

OrgVerdicts& OrgActiveVerdicts() {
  static OrgVerdicts verdicts;
  return verdicts;
}

}  // namespace orv::gatewaylib::middleware::ratelimit
