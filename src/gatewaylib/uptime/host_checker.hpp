#pragma once
// The uptime checker: every interval it checks each host of its list, one after another,
// counts failures per host, and calls back when a host goes down (Fail), comes back (Up), or
// has had a check (Ping). The callbacks run on a bounded pool of the checker's own.
//
//   HostUptimeChecker checker;
//   checker.Init(0, 0, 0, hosts, callbacks);   // defaults: processors, 3 failures, 10 s
//   checker.Start();
//   checker.ResetList(new_hosts);              // from the next pass on
//   checker.Stop();
//
// A host goes down on its `trigger limit`-th failure in a row (each within 30 s of the count
// stored before it) and fires Fail again on every further failure while that count lives; it
// comes back after `trigger limit` - 1 good checks in a row.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "gatewaylib/uptime/check_host.hpp"
#include "gatewaylib/uptime/host_data.hpp"
#include "lib/executor/delayed_executor.hpp"

namespace orv::gatewaylib::uptime {

class HostUptimeChecker {
 public:
  using Clock = std::chrono::steady_clock;
  using HostList = std::map<std::string, HostData>;
  static constexpr std::chrono::seconds kSampleLife{30};

  HostUptimeChecker() = default;
  ~HostUptimeChecker();
  HostUptimeChecker(const HostUptimeChecker&) = delete;
  HostUptimeChecker& operator=(const HostUptimeChecker&) = delete;

  void Init(int workers, int trigger_limit, int timeout, HostList hosts,
            HostCheckCallBacks callbacks, CheckSettings settings = {});
  // Starts the check loop on a thread of the checker.
  void Start();
  // Ends the loop (a check under way finishes first); callbacks already started run on.
  void Stop();
  void ResetList(HostList hosts);

  // One pass over the hosts, as the loop runs it at each tick.
  void RunPass();
  // Waits until every callback started so far has ended.
  void WaitCallbacks();

  // The time between passes: `timeout` seconds, or from timeout - 3 to timeout + 2 seconds
  // (at random) when it is 6 or more, so that nodes do not check in step.
  std::chrono::seconds Interval() const;
  int TriggerLimit() const { return trigger_limit_; }
  int Workers() const { return workers_; }
  bool IsDown(const std::string& key) const;

 private:
  void Loop(std::stop_token stop);
  void Sample(const HostHealthReport& report);
  void Call(const std::function<void(const HostHealthReport&)>& callback,
            const HostHealthReport& report);

  int workers_ = 1;
  int trigger_limit_ = 3;
  int timeout_ = 10;
  HostCheckCallBacks callbacks_;
  CheckSettings settings_;
  mutable std::mutex mu_;  // the lists, the down set, the samples
  HostList hosts_;
  std::optional<HostList> pending_;
  std::set<std::string> down_;
  struct Samples {
    int count;
    Clock::time_point expires;
  };
  std::map<std::string, Samples> samples_;
  std::unique_ptr<lib::DelayedExecutor> callback_pool_;
  std::mutex stop_mu_;
  std::condition_variable_any tick_;
  std::jthread loop_;
};

}  // namespace orv::gatewaylib::uptime
