/*
 * Elects one node through a Redis key and, while this node holds it, checks the hosts of the
 * loaded APIs. Loop compares each election's answer with the checker it has and starts or stops it
 * to match. SetHostList stores the world and the host list whether or not this node polls, so a
 * checker started later begins with the current tests. The checker's callbacks update unhealthy_,
 * write to Redis and fire API events; HostDown answers from unhealthy_ in memory. These threads
 * share state under mu_, which must be free while a checker is being stopped.
 */
#include "gatewaylib/node/uptime_manager.hpp"

#include "gatewaylib/analytics/msgpack_encode.hpp"
#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/analytics/uptime_record.hpp"
#include "gatewaylib/events/event.hpp"
#include "gatewaylib/proxy/service_discovery.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/redis/client.hpp"

namespace orv::gatewaylib::node {
namespace {

log::Entry ManagerLog() { return log::Get().WithField("prefix", "host-check-mgr"); }

// Renews the poller key for its holder only; 1 when renewed.
constexpr const char* kRenewScript =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then "
    "redis.call('EXPIRE', KEYS[1], ARGV[2]) return 1 end return 0";

std::string DownKey(const uptime::HostHealthReport& report) {
  auto host = report.Host.MetaData.find("host_name");
  return std::string(kHostDownKeyPrefix) +
         (host == report.Host.MetaData.end() ? std::string() : host->second);
}

record::Json ReportJson(const uptime::HostHealthReport& report) {
  const auto& h = report.Host;
  // Made an array up front, so a check without commands reports [] rather than null.
  record::Json commands = record::Json::array();
  for (const auto& c : h.Commands) commands.push_back({{"name", c.Name}, {"message", c.Message}});
  return {{"CheckURL", h.CheckURL},
          {"Protocol", h.Protocol},
          {"Timeout", h.Timeout.count()},
          {"EnableProxyProtocol", h.EnableProxyProtocol},
          {"Commands", commands},
          {"Method", h.Method},
          {"Headers", h.Headers},
          {"Body", h.Body},
          {"MetaData", h.MetaData},
          {"ResponseCode", report.ResponseCode},
          {"Latency", report.Latency},
          {"IsTCPError", report.IsTCPError}};
}

std::mutex global_mu;
// Allocated once and never freed, so a manager still set at process exit is not destroyed among
// the other statics.
std::shared_ptr<HostCheckerManager>& GlobalManager() {
  static auto* manager = new std::shared_ptr<HostCheckerManager>();
  return *manager;
}

}  // namespace

Result<std::string> CheckedHost(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) {
    return Fail("parse \"" + std::string(url) + "\": missing protocol scheme",
                ErrorKind::kInvalidArgument);
  }
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user part, as a password may hold one itself. The path is already gone,
  // so an "@" there does not count.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) {
    return Fail("parse \"" + std::string(url) + "\": missing host", ErrorKind::kInvalidArgument);
  }
  return std::string(rest);
}

// A failure is logged here and also returned, so that the caller can leave out this one check and
// go on.
Result<uptime::HostData> PrepareTrackingHost(const apidef::HostCheckObject& check,
                                             const std::string& api_id) {
  auto host = CheckedHost(check.CheckURL);
  if (!host) {
    ManagerLog().WithError(host.error().message).Error("Could not parse the check URL");
    return std::unexpected(host.error());
  }
  uptime::HostData data;
  if (!check.Body.empty()) {
    auto body = base64::StdDecode(check.Body);
    if (!body) {
      ManagerLog().Error("Failed to load blob data: illegal base64 data");
      return Fail("Failed to load blob data: illegal base64 data", ErrorKind::kInvalidArgument);
    }
    data.Body = std::move(*body);
  }
  data.CheckURL = check.CheckURL;
  data.Protocol = check.Protocol;
  data.Timeout = check.Timeout;
  data.EnableProxyProtocol = check.EnableProxyProtocol;
  data.Commands.assign(check.Commands.begin(), check.Commands.end());
  data.Method = check.Method;
  data.Headers.insert(check.Headers.begin(), check.Headers.end());
  // A health report carries this metadata back: "api_id" is how ApiOf finds the API, and
  // "host_name" is how DownKey names the host.
  data.MetaData = {{"target_url", check.CheckURL}, {"api_id", api_id}, {"host_name", *host}};
  return data;
}

Result<std::vector<uptime::HostData>> ListFromService(const apidef::APIDefinition& definition) {
  const auto& settings = definition.UptimeTests.Config.ServiceDiscovery;
  auto hosts = proxy::ServiceDiscovery(settings).Target(settings.QueryEndpoint);
  if (!hosts) {
    ManagerLog().Error("[HOST CHECKER MANAGER] Failed to retrieve host list: " +
                       hosts.error().message);
    return std::unexpected(hosts.error());
  }
  std::vector<apidef::HostCheckObject> checks;
  // The empty answer is turned into an error first, because front() on an empty list is undefined.
  auto decoded = hosts->empty() ? Fail("the service named no hosts", ErrorKind::kInvalidArgument)
                                : record::FromJson(hosts->front(), checks);
  if (!decoded) {
    ManagerLog().Error("[HOST CHECKER MANAGER] Decoder failed: " + decoded.error().message);
    return std::unexpected(decoded.error());
  }
  std::vector<uptime::HostData> list;
  for (const auto& check : checks) {
    // A check that cannot be prepared is left out rather than tracked with an empty URL.
    auto host = PrepareTrackingHost(check, definition.APIID);
    if (!host) {
      ManagerLog().Error("[HOST CHECKER MANAGER] failed to convert to HostData: " +
                         host.error().message);
      continue;
    }
    list.push_back(std::move(*host));
  }
  return list;
}

// redis_ is declared before store_, so the pointer is copied before it is moved from. The id is
// new for each manager, so two managers in one process compete like two nodes.
HostCheckerManager::HostCheckerManager(std::shared_ptr<storage::RedisSlots> redis,
                                       config::Config conf, Timings timings,
                                       uptime::CheckSettings check_settings)
    : redis_(redis),
      store_(std::move(redis), "", false),
      conf_(std::move(conf)),
      timings_(timings),
      check_settings_(std::move(check_settings)),
      id_(uuid::NewV4()) {}

// Does nothing while the loop is running. After Stop has joined the thread, a new loop can be
// started.
void HostCheckerManager::Start() {
  if (loop_.joinable()) return;
  loop_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

// The loop is joined before the checker is stopped; otherwise a last election could start a new
// checker behind StopPoller. The poller key stays in Redis until its life runs out, and another
// node can take it then. A second call, such as the destructor's, finds nothing left to end.
void HostCheckerManager::Stop() {
  if (loop_.joinable()) {
    loop_.request_stop();
    wake_.notify_all();
    loop_.join();
  }
  StopPoller();
}

bool HostCheckerManager::AmIPolling() {
  auto client = redis_ ? redis_->Client(false) : nullptr;
  if (!client) {
    ManagerLog().Error("No storage instance set for uptime tests! Disabling poller...");
    return false;
  }
  const std::string key(kPollerKey);
  // The life must be longer than the election interval, or the holder would lose the key between
  // renewals. With the defaults, 15 s against 10 s, a renewal can come up to 5 s late.
  const std::string life = std::to_string(timings_.poller_life.count());
  auto taken = client->Do({"SET", key, id_, "NX", "EX", life});
  // SET with NX answers with a status when it stored the key, and with nil when the key already
  // exists.
  if (taken && taken->type == platform::redis::Reply::Type::Status) {
    ManagerLog().Debug("No Primary instance found, assuming control");
    return true;
  }
  // Comparing and extending in one script matters: with a separate GET and EXPIRE the key could
  // lapse and pass to another node in between, and this node would extend the other's hold.
  auto renewed = client->Do({"EVAL", kRenewScript, "1", key, id_, life});
  if (renewed && renewed->type == platform::redis::Reply::Type::Integer && renewed->integer == 1) {
    ManagerLog().Debug("Primary instance set, I am master");
    return true;
  }
  // With either request failed and no renewal confirmed, it is unknown who holds the key.
  // Answering false makes Loop stop the checker rather than risk two nodes polling.
  if (!taken || !renewed) {
    ManagerLog().WithError((!taken ? taken.error() : renewed.error()).message)
        .Error("The uptime poller election failed");
    return false;
  }
  // Read for the log alone; the holder may have changed since the script ran.
  auto holder = client->Do({"GET", key});
  ManagerLog().Debug("Active Instance is: " + (holder ? holder->str : std::string()));
  ManagerLog().Debug("--- I am: " + id_);
  return false;
}

void HostCheckerManager::Loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    bool polling = AmIPolling();
    if (polling && !Polling()) {
      ManagerLog().Info("Starting Poller");
      StartPoller();
    } else if (!polling) {
      ManagerLog().Debug("New master found, no tests running");
      StopPoller();
    }
    std::unique_lock lock(wait_mu_);
    // The predicate is always false, so a stray wake-up goes back to waiting. The wait ends when
    // the interval is over or when a stop is requested.
    wake_.wait_for(lock, stop, timings_.election_every, [] { return false; });
  }
  ManagerLog().Debug("Stopping uptime tests");
}

bool HostCheckerManager::Polling() const {
  std::lock_guard lock(mu_);
  return checker_ != nullptr;
}

// Holds mu_ from the check to the start, so SetHostList cannot swap the list halfway. A callback
// that needs mu_ waits until this returns.
void HostCheckerManager::StartPoller() {
  std::lock_guard lock(mu_);
  if (checker_) return;
  ManagerLog().Debug("---> Initialising checker");
  // A fresh checker each term: one check loop and one pool of callbacks at a time.
  checker_ = std::make_unique<uptime::HostUptimeChecker>();
  const auto& settings = conf_.UptimeTests.Config;
  // The callbacks hold a plain `this`. That works because the destructor goes through StopPoller,
  // which waits for them before the members are destroyed.
  checker_->Init(settings.CheckerPoolSize, settings.FailureTriggerSampleSize, settings.TimeWait,
                 hosts_,
                 {.Up = [this](const auto& r) { OnHostBackUp(r); },
                  .Ping = [this](const auto& r) { OnHostReport(r); },
                  .Fail = [this](const auto& r) { OnHostDown(r); }},
                 check_settings_);
  ManagerLog().Debug("---> Starting checker");
  checker_->Start();
  ManagerLog().Debug("---> Checker started.");
}

// The checker is moved out under the lock, so Polling() turns false at once and a second caller
// finds null and returns.
void HostCheckerManager::StopPoller() {
  std::unique_ptr<uptime::HostUptimeChecker> checker;
  {
    std::lock_guard lock(mu_);
    checker = std::move(checker_);
  }
  if (!checker) return;
  // Outside the lock: callbacks that are running take it.
  checker->Stop();
  checker->WaitCallbacks();
}

bool HostCheckerManager::HostDown(const std::string& url) const {
  auto host = CheckedHost(url);
  if (!host) ManagerLog().WithError(host.error().message).Error("Could not parse the upstream URL");
  std::string key = std::string(kHostDownKeyPrefix) + host.value_or("");
  ManagerLog().Debug("Key is: " + key);
  std::lock_guard lock(mu_);
  return unhealthy_.contains(key);
}

// The list is built before mu_ is taken, since service discovery may wait on the network and
// HostDown needs the same lock.
void HostCheckerManager::SetHostList(const std::shared_ptr<const loader::World>& world) {
  ManagerLog().Info("Loading uptime tests...");
  uptime::HostUptimeChecker::HostList hosts;
  const auto add_tests_of = [&hosts](const apidef::APIDefinition& def) {
    if (def.UptimeTests.Config.ServiceDiscovery.UseDiscoveryService) {
      auto found = ListFromService(def);
      // An API whose discovery fails gets no tests, and the other APIs carry on; ListFromService
      // has already logged the error. Its own check list is not read in this branch.
      for (auto& host : found.value_or(std::vector<uptime::HostData>{})) {
        ManagerLog().Info("---> Adding uptime test: " + host.CheckURL);
        std::string url = host.CheckURL;
        hosts.insert_or_assign(std::move(url), std::move(host));
      }
      return;
    }
    for (const auto& check : def.UptimeTests.CheckList) {
      auto host = PrepareTrackingHost(check, def.APIID);
      if (!host) {
        ManagerLog().Warning("---> Adding uptime test failed: " + check.CheckURL);
        ManagerLog().Warning("--------> Error was: " + host.error().message);
        continue;
      }
      ManagerLog().Info("---> Adding uptime test: " + check.CheckURL);
      // When two checks share a URL the later one replaces the earlier, along with the API named
      // in its metadata.
      hosts.insert_or_assign(host->CheckURL, std::move(*host));
    }
  };
  for (const auto& loaded : world->apis) add_tests_of(*loaded.definition);
  // "tcp" and "tls" APIs have no chain but are loaded too: their balancers read the tests.
  for (const auto& [port, services] : world->tcp_ports) {
    for (const auto& route : services.routes) add_tests_of(*route.definition);
  }
  ManagerLog().Debug("--- Setting tracking list up");
  std::lock_guard lock(mu_);
  world_ = world;
  hosts_ = hosts;
  // hosts_ keeps its own copy for the next StartPoller, so the local list can be given away here.
  if (checker_) {
    ManagerLog().Debug("Reset initiated");
    checker_->ResetList(std::move(hosts));
  }
}

// When the API is gone or its discovery fails, the present tests stay as they are. Must be called
// without mu_ held, as World() takes it.
void HostCheckerManager::RefreshFromService(const std::string& api_id) {
  ManagerLog().Debug("[HOST CHECKER MANAGER] Getting data from service");
  auto world = World();
  const middleware::ApiContext* api = world ? world->ApiContextOf(api_id) : nullptr;
  if (!api || !api->definition()) return;
  auto found = ListFromService(*api->definition());
  if (!found) return;
  ManagerLog().Info("[HOST CHECKER MANAGER] Refreshing uptime tests from service for API: " +
                    api_id);
  ManagerLog().Debug("--- Setting tracking list up for ID: " + api_id);
  // Taken after the query has answered. hosts_ is then read and replaced under one lock, so no
  // other update falls in between.
  std::lock_guard lock(mu_);
  uptime::HostUptimeChecker::HostList hosts;
  for (const auto& [url, host] : hosts_) {
    auto owner = host.MetaData.find("api_id");
    // Tests of other APIs, and those that name no API, are carried over; this API's old ones are
    // dropped.
    if (owner == host.MetaData.end() || owner->second != api_id) hosts.emplace(url, host);
  }
  for (auto& host : *found) {
    std::string url = host.CheckURL;
    hosts.insert_or_assign(std::move(url), std::move(host));
  }
  hosts_ = hosts;
  if (checker_) checker_->ResetList(std::move(hosts));
  ManagerLog().Info("--- Queued tracking list update for API: " + api_id);
}

// The check interval times the sample size, with 10 and 3 in place of values that are not
// positive: 0 and 0 give 30 s, 1 and 1 give 1 s.
std::chrono::seconds HostCheckerManager::DownKeyLife() const {
  const auto& settings = conf_.UptimeTests.Config;
  int interval = settings.TimeWait > 0 ? settings.TimeWait : 10;
  int limit = settings.FailureTriggerSampleSize > 0 ? settings.FailureTriggerSampleSize : 3;
  return std::chrono::seconds(interval * limit);
}

// Hands out a shared pointer, so the caller's world outlives a reload that replaces world_.
std::shared_ptr<const loader::World> HostCheckerManager::World() const {
  std::lock_guard lock(mu_);
  return world_;
}

// The result points into `world`, which the caller must keep alive while using it. A result that
// is not null has a definition, so callers use definition() without another check.
const middleware::ApiContext* HostCheckerManager::ApiOf(const loader::World* world,
                                                        const uptime::HostHealthReport& report) {
  auto id = report.Host.MetaData.find("api_id");
  if (!world || id == report.Host.MetaData.end()) return nullptr;
  const middleware::ApiContext* api = world->ApiContextOf(id->second);
  return api && api->definition() ? api : nullptr;
}

// Must be called without mu_ held: World() locks it, and a std::mutex cannot be locked twice by
// one thread.
void HostCheckerManager::FireHostEvent(const uptime::HostHealthReport& report,
                                       std::string_view event, std::string message,
                                       std::string_view logged) const {
  auto world = World();  // keeps the API's chain alive while its event fires
  const middleware::ApiContext* api = ApiOf(world.get(), report);
  if (!api) {
    ManagerLog().Warning("[HOST CHECKER MANAGER] Event can't fire for API that doesn't exist");
    return;
  }
  events::EventHostStatusMeta meta{{std::move(message), ""}, ReportJson(report)};
  api->FireEvent(std::string(event), record::ToJsonValue(meta));
  ManagerLog().Warning(std::string(logged) + report.Host.CheckURL);
}

void HostCheckerManager::OnHostDown(const uptime::HostHealthReport& report) {
  std::string key = DownKey(report);
  ManagerLog().Debug("Update key: " + key);
  (void)store_.SetKey(key, "1", DownKeyLife().count());
  {
    std::lock_guard lock(mu_);
    // Done before the event fires, so anything that reacts to "HostDown" already sees the host as
    // down.
    unhealthy_.insert(key);
  }
  FireHostEvent(report, events::kEventHostDown, "Uptime test failed",
                "[HOST CHECKER MANAGER] Host is DOWN: ");
  // An API whose tests come from its service discovery asks it again, once per wait.
  auto world = World();
  const middleware::ApiContext* api = ApiOf(world.get(), report);
  if (!api || !api->definition()->UptimeTests.Config.ServiceDiscovery.UseDiscoveryService) return;
  std::string api_id = api->definition()->APIID;
  {
    std::lock_guard lock(mu_);
    // Several hosts of one API may fail together; the first marks the API and the rest return
    // here, leaving one refresh pending.
    if (!refreshing_.insert(api_id).second) return;
  }
  int wait = api->definition()->UptimeTests.Config.RecheckWait;
  ManagerLog().Info("[HOST CHECKER MANAGER] Resetting test host list in " + std::to_string(wait) +
                    " seconds for API: " + api_id);
  // The task copies the id because `world` and `api` are gone by the time it runs.
  // RefreshFromService locks mu_ itself, so the task takes the lock after that call, and then
  // clears the mark so a later failure can queue again.
  bool queued = refreshes_.Submit(std::chrono::seconds(wait), [this, api_id] {
    RefreshFromService(api_id);
    std::lock_guard lock(mu_);
    refreshing_.erase(api_id);
  });
  // Without this, a refused task would leave its mark behind and the API would never be refreshed
  // again.
  if (!queued) {
    std::lock_guard lock(mu_);
    refreshing_.erase(api_id);
  }
}

// The reverse of OnHostDown in the same order: the host leaves the set before "HostUp" fires.
// Erasing a key that is not there does nothing.
void HostCheckerManager::OnHostBackUp(const uptime::HostHealthReport& report) {
  std::string key = DownKey(report);
  ManagerLog().Debug("Delete key: " + key);
  (void)store_.DeleteKey(key);
  {
    std::lock_guard lock(mu_);
    unhealthy_.erase(key);
  }
  FireHostEvent(report, events::kEventHostUp, "Uptime test succeeded",
                "[HOST CHECKER MANAGER] Host is UP:   ");
}

void HostCheckerManager::OnHostReport(const uptime::HostHealthReport& report) {
  if (conf_.UptimeTests.Config.EnableUptimeAnalytics) RecordUptimeAnalytics(report);
}

void HostCheckerManager::RecordUptimeAnalytics(const uptime::HostHealthReport& report) {
  analytics::UptimeReportData record;
  auto status = uptime::RecordedStatusOf(report);
  record.URL = report.Host.CheckURL;
  record.RequestTime = static_cast<std::int64_t>(report.Latency);
  record.ResponseCode = status.ResponseCode;
  record.TCPError = status.TCPError;
  record.ServerError = status.ServerError;
  record.TimeStamp = record::Time::Now();
  std::tm local = analytics::LocalTimeOf(record.TimeStamp);
  record.Day = local.tm_mday;
  // std::tm counts months from 0 and years from 1900: 0 and 124 become 1 and 2024.
  record.Month = local.tm_mon + 1;
  record.Year = local.tm_year + 1900;
  record.Hour = local.tm_hour;
  record.Minute = local.tm_min;
  auto api_id = report.Host.MetaData.find("api_id");
  if (api_id != report.Host.MetaData.end()) record.APIID = api_id->second;
  // An API no longer loaded keeps its records for the longest time.
  auto world = World();
  const middleware::ApiContext* api = ApiOf(world.get(), report);
  record.OrgID = api ? api->definition()->OrgID : "";
  record.SetExpiry(api ? api->definition()->UptimeTests.Config.ExpireUptimeAnalyticsAfter : 0);
  ManagerLog().Debug("Recording uptime stat");
  // Goes to a Redis list, whatever the method's name says; the tests read it with LLEN and LINDEX.
  store_.AppendToSet(std::string(analytics::kUptimeAnalyticsKeyName), analytics::EncodeMsgPack(record));
}

void SetGlobalHostChecker(std::shared_ptr<HostCheckerManager> manager) {
  std::lock_guard lock(global_mu);
  GlobalManager() = std::move(manager);
}

// The pointer is copied under the lock and used outside it, so the manager lives through the
// lookup and callers do not queue behind each other's lookups. Answers false when no manager is
// set.
bool GlobalHostDown(const std::string& url) {
  std::shared_ptr<HostCheckerManager> manager;
  {
    std::lock_guard lock(global_mu);
    manager = GlobalManager();
  }
  return manager && manager->HostDown(url);
}

}  // namespace orv::gatewaylib::node
