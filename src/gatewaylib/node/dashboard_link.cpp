/*
 * Keeps the node registered with the dashboard for the life of the process. Start makes the first
 * registration attempt on the caller's thread, then a background thread waits for a connection
 * string if there is none, retries, sends heartbeats and registers again on request or after a
 * 403. Other threads reach it through `client_` and `relogin_`, both guarded by `mu_`; once the
 * thread runs, the registration flags are its own. Stop ends the loop, which de-registers a
 * registered node on its way out.
 */
#include "gatewaylib/node/dashboard_link.hpp"

#include "gatewaylib/config/global.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::node {
namespace {

log::Entry LinkLog() { return log::Get().WithField("prefix", "dashboard"); }

// False when the failure is not worth another try (an answer that could not be read).
bool LogRegistrationFailure(const Error& error) {
  if (error.Is(ErrorKind::kProtocol)) {
    LinkLog().Error("Could not register: " + error.message);
    return false;
  }
  if (error.Is(ErrorKind::kUnavailable)) {
    LinkLog().Error("Request failed with error " + error.message + "; retrying in 5s");
  } else if (error.Is(ErrorKind::kRemote)) {
    LinkLog().Error(error.message + "; retrying in 5s");
  } else {
    LinkLog().Error(error.message + ", retrying in 5s");  // no node id
  }
  return true;
}

}  // namespace

Result<std::shared_ptr<DashboardLink>> DashboardLink::Start(const config::Config& conf,
                                                            std::function<void()> reload,
                                                            std::string hostname,
                                                            DashboardTimings timings) {
  if (conf.NodeSecret.empty()) {
    LinkLog().Error("Node secret is not set, required for dashboard connection");
    return Fail("Node secret is not set, required for dashboard connection",
                ErrorKind::kFailedPrecondition);
  }
  // An empty connection string is accepted while zeroconf is on: the thread then waits for one to
  // appear in the global configuration.
  if (conf.DBAppConfOptions.ConnectionString.empty() && conf.DisableDashboardZeroConf) {
    log::Get().WithField("prefix", "main").Error("Connection string is empty, failing.");
    return Fail("Connection string is empty, failing.", ErrorKind::kFailedPrecondition);
  }
  std::shared_ptr<DashboardLink> link(
      new DashboardLink(conf, std::move(reload), std::move(hostname), timings));
  if (!conf.DBAppConfOptions.ConnectionString.empty()) {
    link->client_ = std::make_shared<DashboardClient>(EndpointOf(conf, link->hostname_));
    auto first = link->client_->Register();
    // `registered_` follows the current state and decides whether to de-register;
    // `registered_at_start_` keeps the result of this attempt for Run.
    link->registered_at_start_ = link->registered_ = first.has_value();
    if (!first) link->retry_at_start_ = LogRegistrationFailure(first.error());
  }
  // Started last, so Run sees the client and flags set above. It holds a plain pointer, which does
  // not keep the link alive.
  link->thread_ = std::jthread([raw = link.get()](std::stop_token stop) { raw->Run(stop); });
  return link;
}

DashboardLink::DashboardLink(config::Config conf, std::function<void()> reload,
                             std::string hostname, DashboardTimings timings)
    : conf_(std::move(conf)),
      reload_(std::move(reload)),
      hostname_(std::move(hostname)),
      timings_(timings) {}

// Only sets a flag; the thread does the work. Several requests before it looks become one.
void DashboardLink::RequestReLogin() {
  {
    std::lock_guard lock(mu_);
    relogin_ = true;
  }
  wake_.notify_all();
}

void DashboardLink::ReportTriggerExceeded(const events::Json& meta) {
  std::shared_ptr<DashboardClient> client;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and used outside it, so a slow request does not hold up the thread or
    // a re-login.
    client = client_;
  }
  // Before zeroconf has delivered a connection string there is no client, and the report is
  // dropped.
  if (!client) return;
  if (auto sent = client->NotifyTriggerExceeded(meta); !sent) {
    log::Get().Base().Error("Quota trigger not reported to the dashboard: " + sent.error().message);
  }
}

void DashboardLink::Stop() {
  // Makes a second Stop do nothing.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

bool DashboardLink::TakeReLogin() {
  std::lock_guard lock(mu_);
  return std::exchange(relogin_, false);
}

void DashboardLink::Wait(std::stop_token stop, std::chrono::milliseconds wait,
                         bool wake_on_relogin) {
  std::unique_lock lock(mu_);
  // Returns at the timeout, on a stop, or at once when a re-login is pending and may wake it. With
  // `wake_on_relogin` false a notification alone does not shorten the pause.
  wake_.wait_for(lock, stop, wait, [&] { return wake_on_relogin && relogin_; });
}

// True once registered; false on a stop or after an answer that could not be read. Other failures
// are retried after `timings_.retry`.
bool DashboardLink::RegisterUntilDone(const DashboardClient& client, std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto registered = client.Register();
    if (registered) return registered_ = true;
    if (!LogRegistrationFailure(registered.error())) return false;
    Wait(stop, timings_.retry, false);
  }
  return false;
}

void DashboardLink::Run(std::stop_token stop) {
  std::shared_ptr<DashboardClient> client;
  {
    std::lock_guard lock(mu_);
    client = client_;
  }
  const bool client_made_at_start = client != nullptr;
  if (!client) {
    std::string connection;
    log::Get().WithField("prefix", "main").Info("Waiting for zeroconf signal...");
    while (connection.empty()) {
      Wait(stop, timings_.zeroconf, false);
      if (stop.stop_requested()) return;
      connection = config::Global()->DBAppConfOptions.ConnectionString;
    }
    // Only the connection string comes from the global configuration; the secret and the rest stay
    // as given to Start.
    config::Config conf = conf_;
    conf.DBAppConfOptions.ConnectionString = connection;
    client = std::make_shared<DashboardClient>(EndpointOf(conf, hostname_));
    // Publishes the client so that ReportTriggerExceeded can use it.
    std::lock_guard lock(mu_);
    client_ = client;
  }
  // Start registered already, or tried and failed (then the next attempt comes after the usual
  // pause, unless the answer could not be read); without a connection string it tried nothing.
  bool beating = registered_at_start_;
  // After an unreadable answer in Start this block is skipped: the loop below then sends no
  // heartbeats and waits for a re-login request.
  if (!beating && (retry_at_start_ || !client_made_at_start)) {
    if (retry_at_start_) Wait(stop, timings_.retry, false);
    beating = RegisterUntilDone(*client, stop);
    // Reloads only for a registration made here; success in Start calls no reload.
    if (beating) reload_();
  }
  while (!stop.stop_requested()) {
    if (TakeReLogin()) {
      LinkLog().Info("Registering node (again).");
      // A node that is not registered skips the DELETE. A failed one is logged and does not hold
      // up the new registration.
      if (registered_) {
        if (auto gone = client->DeRegister(); !gone) {
          LinkLog().Error("Could not deregister: " + gone.error().message);
        }
        registered_ = false;
      }
      Wait(stop, timings_.pause, false);
      beating = RegisterUntilDone(*client, stop);
      // Either a stop, which ends the loop, or an unreadable answer, after which the node idles
      // until the next request.
      if (!beating) continue;
      LinkLog().Info("Recovering configurations, reloading...");
      reload_();
      continue;
    }
    if (beating) {
      auto beat = client->Heartbeat();
      // The server no longer knows the node, so it registers again at once, without de-registering
      // or reloading. Other failures are only logged, and the next beat tries again.
      if (!beat && beat.error().Is(ErrorKind::kPermissionDenied)) {
        registered_ = false;
        beating = RegisterUntilDone(*client, stop);
      } else if (!beat) {
        LinkLog().Warning(beat.error().message);
      }
    }
    // A re-login request cuts this wait short, so it need not wait for the next beat.
    Wait(stop, timings_.beat, true);
  }
  LinkLog().Info("Stopped Heartbeat");
  // False after a 403 or re-login whose new registration did not succeed, so no DELETE is sent
  // then.
  if (registered_) {
    if (auto gone = client->DeRegister(); !gone) {
      LinkLog().Error("Could not deregister: " + gone.error().message);
    }
  }
}

}  // namespace orv::gatewaylib::node
