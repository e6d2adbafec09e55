#pragma once
// The node's registration with the management server, kept alive on a thread of its own: it
// registers (again every 5 s until the server gives a node id), asks for the first load of the
// server's definitions, beats every 2 s (registering again when the server has forgotten the
// node), logs in again when a call of the loaders was refused, and de-registers at Stop.
//
//   auto link = DashboardLink::Start(conf, [&reloader] { reloader.Queue(); });
//   config::SetReLoginHook([link = *link] { link->RequestReLogin(); });
//   ...
//   (*link)->Stop();
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/node/dashboard_client.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::node {

struct DashboardTimings {
  std::chrono::milliseconds retry{5000};   // between registration attempts
  std::chrono::milliseconds beat{2000};    // between heartbeats
  std::chrono::milliseconds pause{5000};   // between de-registration and registration at a re-login
  std::chrono::milliseconds zeroconf{1000};  // between looks for a connection string
};

class DashboardLink {
 public:
  // Errors (the node cannot start): "Node secret is not set, required for dashboard
  // connection"; "Connection string is empty, failing." (no connection string and
  // disable_dashboard_zeroconf on). Without a connection string otherwise the link waits for one
  // in the configuration in force. Start makes one registration attempt itself; `reload` is
  // called after a first registration made later (RegisteredAtStart) and after each re-login.
  static Result<std::shared_ptr<DashboardLink>> Start(const config::Config& conf,
                                                      std::function<void()> reload,
                                                      std::string hostname = MachineHostname(),
                                                      DashboardTimings timings = {});
  ~DashboardLink() { Stop(); }
  DashboardLink(const DashboardLink&) = delete;
  DashboardLink& operator=(const DashboardLink&) = delete;

  // Asks for a re-login: de-registration, a pause, registration, a reload. Returns at once;
  // requests made while one is pending are one.
  void RequestReLogin();
  // Reports a "TriggerExceeded" meta record to the server (failures logged).
  void ReportTriggerExceeded(const events::Json& meta);
  // Whether Start's own first registration attempt succeeded: the caller then loads at once
  // and `reload` is not called for it; otherwise the link calls `reload` once it registers.
  bool RegisteredAtStart() const { return registered_at_start_; }
  // Ends the beat (within a request in progress) and de-registers a registered node.
  void Stop();

 private:
  DashboardLink(config::Config conf, std::function<void()> reload, std::string hostname,
                DashboardTimings timings);
  void Run(std::stop_token stop);
  // False when stopped first, or when the server's answer could not be read.
  bool RegisterUntilDone(const DashboardClient& client, std::stop_token stop);
  // Waits `wait`, or less when stopped or (with `wake_on_relogin`) asked for a re-login.
  void Wait(std::stop_token stop, std::chrono::milliseconds wait, bool wake_on_relogin);
  bool TakeReLogin();

  const config::Config conf_;
  const std::function<void()> reload_;
  const std::string hostname_;
  const DashboardTimings timings_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool relogin_ = false;     // guarded by mu_
  std::shared_ptr<DashboardClient> client_;  // guarded by mu_; set once a connection string is known
  bool registered_ = false;  // the thread's own until it has ended (Start's before it)
  bool registered_at_start_ = false;
  bool retry_at_start_ = false;  // Start's attempt failed in a way worth another try
  std::jthread thread_;
};

}  // namespace orv::gatewaylib::node
