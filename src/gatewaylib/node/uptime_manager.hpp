#pragma once
// The uptime tests of the loaded APIs, run by exactly one node of those sharing a Redis: every
// node takes part in an election every 10 s ("PollerActiveInstanceID", held 15 s and renewed
// only by its holder), and the winner runs an uptime checker over the hosts of every API's
// "check_list". Its callbacks become "HostDown" and "HostUp" events of the API, the set of
// unhealthy hosts the load balancer skips (HostDown), and uptime records in
// "orv-uptime-analytics" (with "enable_uptime_analytics").
//
//   auto manager = std::make_shared<HostCheckerManager>(storage::RedisSlots::Shared(), conf);
//   manager->Start();
//   reloader.SetAfterLoad([manager](auto& world) { manager->SetHostList(world); });
//   if (manager->HostDown(url)) ...
//   manager->Stop();
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "gatewaylib/storage/redis_slots.hpp"
#include "gatewaylib/uptime/host_checker.hpp"
#include "lib/executor/delayed_executor.hpp"

namespace orv::gatewaylib::node {

inline constexpr std::string_view kPollerKey = "PollerActiveInstanceID";
inline constexpr std::string_view kHostDownKeyPrefix = "PollerCheckerInstance:";

// The host of a check URL with its port when the URL names one ("tcp://h:9/x" -> "h:9");
// an error for text that is not an absolute URL with a host.
Result<std::string> CheckedHost(std::string_view url);

// The uptime test of one check object of an API. Errors: the URL does not parse; the body is
// not standard base64 ("Failed to load blob data: ...").
Result<uptime::HostData> PrepareTrackingHost(const apidef::HostCheckObject& check,
                                             const std::string& api_id);

// The uptime tests an API's service discovery names ("uptime_tests"."config"."service_discovery"):
// the first entry of the host list its query endpoint answers is the JSON text of a list of
// check objects. Errors: the query's, an entry that is not such a list. A check object that
// cannot be prepared is left out (logged).
Result<std::vector<uptime::HostData>> ListFromService(const apidef::APIDefinition& definition);

struct UptimeElectionTimings {
  std::chrono::milliseconds election_every{10000};
  std::chrono::seconds poller_life{15};
};

class HostCheckerManager {
 public:
  using Timings = UptimeElectionTimings;

  HostCheckerManager(std::shared_ptr<storage::RedisSlots> redis, config::Config conf,
                     Timings timings = {}, uptime::CheckSettings check_settings = {});
  ~HostCheckerManager() { Stop(); }
  HostCheckerManager(const HostCheckerManager&) = delete;
  HostCheckerManager& operator=(const HostCheckerManager&) = delete;

  // Starts the election loop (an election at once, then one per interval).
  void Start();
  // Ends the loop and this node's checker.
  void Stop();

  // One election: takes the poller key when it is free, renews it when it holds this node's id
  // (both in one step on the server); true when this node polls.
  bool AmIPolling();
  // Whether the host of the URL failed its uptime test (its checked host is down).
  bool HostDown(const std::string& url) const;
  // The tests of every API of the world (SetCheckerHostList), from its check list or its
  // service discovery; keyed by check URL.
  void SetHostList(const std::shared_ptr<const loader::World>& world);
  // The API's tests replaced by what its service discovery names now.
  void RefreshFromService(const std::string& api_id);

  const std::string& Id() const { return id_; }
  bool Polling() const;

 private:
  void Loop(std::stop_token stop);
  void StartPoller();
  void StopPoller();
  void OnHostDown(const uptime::HostHealthReport& report);
  void OnHostBackUp(const uptime::HostHealthReport& report);
  void OnHostReport(const uptime::HostHealthReport& report);
  // Fires the event on the report's API (logged with `logged` and the URL), when it is loaded.
  void FireHostEvent(const uptime::HostHealthReport& report, std::string_view event,
                     std::string message, std::string_view logged) const;
  void RecordUptimeAnalytics(const uptime::HostHealthReport& report);
  std::shared_ptr<const loader::World> World() const;
  // The compiled API (of any protocol) a report's test belongs to; null when it is not loaded.
  static const middleware::ApiContext* ApiOf(const loader::World* world,
                                             const uptime::HostHealthReport& report);
  std::chrono::seconds DownKeyLife() const;

  std::shared_ptr<storage::RedisSlots> redis_;
  storage::RedisCluster store_;
  const config::Config conf_;
  const Timings timings_;
  const uptime::CheckSettings check_settings_;
  const std::string id_;

  mutable std::mutex mu_;  // the checker, the host list, the world, the unhealthy set
  std::unique_ptr<uptime::HostUptimeChecker> checker_;
  uptime::HostUptimeChecker::HostList hosts_;
  std::shared_ptr<const loader::World> world_;
  std::set<std::string> unhealthy_;
  std::set<std::string> refreshing_;  // APIs whose list refresh after a HostDown is pending

  lib::DelayedExecutor refreshes_{1, 64};

  std::mutex wait_mu_;
  std::condition_variable_any wake_;
  std::jthread loop_;
};

// The node's manager for the load balancer (ProxyServices::host_down); none: no host is down.
void SetGlobalHostChecker(std::shared_ptr<HostCheckerManager> manager);
bool GlobalHostDown(const std::string& url);

}  // namespace orv::gatewaylib::node
