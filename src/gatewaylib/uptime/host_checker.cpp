/*
 * Polls a list of hosts from one background thread and turns the single results into down, up and
 * ping events. Loop waits out an interval and calls RunPass, which copies the host list, checks
 * the hosts in turn and hands each report to Sample; that keeps the counts and the down set and
 * passes callbacks through Call to a pool. mu_ guards the lists, the counts and the down set, and
 * is not held while a host is checked. Init comes before Start, because it writes settings without
 * a lock that the loop reads.
 */
#include "gatewaylib/uptime/host_checker.hpp"

#include <random>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::uptime {
namespace {

constexpr std::size_t kCallbackQueue = 10000;

orv::log::Entry CheckerLog() { return orv::log::Get().Base(); }

}  // namespace

// The loop is joined before the pool goes, so no pass of it can submit to a destroyed pool.
HostUptimeChecker::~HostUptimeChecker() {
  Stop();
  callback_pool_.reset();
}

void HostUptimeChecker::Init(int workers, int trigger_limit, int timeout, HostList hosts,
                             HostCheckCallBacks callbacks, CheckSettings settings) {
  // hardware_concurrency may return 0, hence the floor of 1.
  workers_ =
      workers > 0 ? workers : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  trigger_limit_ = trigger_limit > 0 ? trigger_limit : 3;
  timeout_ = timeout > 0 ? timeout : 10;
  callbacks_ = std::move(callbacks);
  settings_ = std::move(settings);
  {
    std::lock_guard lock(mu_);
    hosts_ = std::move(hosts);
    down_.clear();
    samples_.clear();
  }
  callback_pool_ =
      std::make_unique<lib::DelayedExecutor>(static_cast<std::size_t>(workers_), kCallbackQueue);
  auto log = CheckerLog();
  log.Debug("[HOST CHECKER] Config:TriggerLimit: " + std::to_string(trigger_limit_));
  log.Debug("[HOST CHECKER] Config:Timeout: ~" + std::to_string(timeout_));
  log.Debug("[HOST CHECKER] Config:WorkerPool: " + std::to_string(workers_));
  log.Debug("[HOST CHECKER] Init complete");
}

std::chrono::seconds HostUptimeChecker::Interval() const {
  if (timeout_ < 6) return std::chrono::seconds(timeout_);
  thread_local std::mt19937 random(std::random_device{}());
  return std::chrono::seconds(timeout_ + std::uniform_int_distribution<int>(-3, 2)(random));
}

void HostUptimeChecker::Start() {
  if (loop_.joinable()) return;
  CheckerLog().Debug("[HOST CHECKER] Starting...");
  loop_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
  CheckerLog().Debug("[HOST CHECKER] Check loop started...");
}

void HostUptimeChecker::Stop() {
  if (!loop_.joinable()) return;
  CheckerLog().Info("[HOST CHECKER] Stopping poller");
  loop_.request_stop();
  tick_.notify_all();
  loop_.join();
  loop_ = std::jthread();
}

void HostUptimeChecker::ResetList(HostList hosts) {
  std::lock_guard lock(mu_);
  pending_ = std::move(hosts);
  CheckerLog().Debug("[HOST CHECKER] Checker reset queued!");
}

bool HostUptimeChecker::IsDown(const std::string& key) const {
  std::lock_guard lock(mu_);
  return down_.contains(key);
}

void HostUptimeChecker::Loop(std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(stop_mu_);
      // The predicate is constantly false, so only the time limit or a stop ends the wait, and a
      // spurious wakeup starts no early pass. Waiting comes first, so the loop first checks hosts
      // one interval after Start.
      if (tick_.wait_for(lock, stop, Interval(), [] { return false; }) || stop.stop_requested()) {
        break;
      }
    }
    RunPass();
  }
  CheckerLog().Info("[HOST CHECKER] Checker stopped");
}

void HostUptimeChecker::RunPass() {
  HostList hosts;
  {
    std::lock_guard lock(mu_);
    if (pending_) {
      hosts_ = std::move(*pending_);
      pending_.reset();
      CheckerLog().Debug("[HOST CHECKER] Host list reset");
    }
    hosts = hosts_;
  }
  for (const auto& [key, host] : hosts) {
    if (loop_.joinable() && loop_.get_stop_token().stop_requested()) return;
    // Without a report nothing is counted and no callback runs, not even Ping.
    if (auto report = CheckHost(host, settings_)) Sample(*report);
  }
}

void HostUptimeChecker::Call(const std::function<void(const HostHealthReport&)>& callback,
                             const HostHealthReport& report) {
  if (!callback || !callback_pool_) return;
  // The task holds copies, because it may run after the pass has dropped its report.
  if (!callback_pool_->Submit(std::chrono::milliseconds(0),
                              [callback, report] { callback(report); })) {
    CheckerLog().Error("[HOST CHECKER] callback queue full, dropped");
  }
}

// With a limit of 3, two failures store 1 and then 2; the third makes 3, marks the host down and
// fires Fail. The stored 2 stays with its old expiry, so a further failure makes 3 again. Good
// checks then count down from 2 to 1 and to 0, which fires Up.
void HostUptimeChecker::Sample(const HostHealthReport& report) {
  // The key is the check URL, not the list's map key, so entries with one URL share a count.
  const std::string& key = report.Host.CheckURL;
  bool failed = report.IsTCPError || report.ResponseCode != 200;
  auto now = Clock::now();
  auto log = CheckerLog();
  std::unique_lock lock(mu_);
  std::optional<int> stored;
  if (auto it = samples_.find(key); it != samples_.end()) {
    if (it->second.expires > now) {
      stored = it->second.count;
    } else {
      samples_.erase(it);
    }
  }
  if (failed) {
    int count = stored ? *stored + 1 : 1;
    if (count < trigger_limit_) {
      log.Warning("[HOST CHECKER] [HOST DOWN BUT NOT REACHED LIMIT]: " + key);
      samples_[key] = {count, now + kSampleLife};
    } else {
      log.Warning("[HOST CHECKER] [HOST DOWN]: " + key);
      down_.insert(key);
      Call(callbacks_.Fail, report);
    }
  } else if (down_.contains(key)) {
    // If the count has expired, one good check stores 1 and the next brings it to 0.
    int count = stored ? *stored - 1 : 1;
    if (count > 0) {
      log.Warning("[HOST CHECKER] [HOST UP BUT NOT REACHED LIMIT]: " + key);
      samples_[key] = {count, now + kSampleLife};
    } else {
      samples_.erase(key);
      log.Warning("[HOST CHECKER] [HOST UP]: " + key);
      Call(callbacks_.Up, report);
      down_.erase(key);
    }
  }
  lock.unlock();
  Call(callbacks_.Ping, report);
}

void HostUptimeChecker::WaitCallbacks() {
  if (callback_pool_) callback_pool_->WaitIdle();
}

}  // namespace orv::gatewaylib::uptime
