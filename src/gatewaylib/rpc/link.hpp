#pragma once
// A worker node's link to the management service: the one shared transport and function
// client, the connection preamble, the login (alone or as a member of a group) with its
// back-off, and the node's emergency mode.
//
//   RpcLink& link = RpcLink::Global();
//   bool usable = link.Connect({.slave = conf.SlaveOptions}, hooks);
//   auto value = link.CallTimeout("GetKey", Value(key), kCallTimeout);
//
// While the service cannot be reached or refuses the login the node is in emergency mode (its
// loaders read the backups); a login that succeeds again ends it and calls the emergency-mode
// hook (the node queues a reload). On a cold start (no login ever succeeded) that fails
// entirely, the emergency-mode-loaded hook runs once on a thread of the link.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/rpc/dispatcher.hpp"
#include "gatewaylib/rpc/transport.hpp"
#include "gatewaylib/rpc/value.hpp"

namespace orv::gatewaylib::rpc {

// The limit of every login call and of every storage call over the link.
inline constexpr std::chrono::seconds kCallTimeout{30};

struct LinkOptions {
  config::SlaveOptionsConfig slave;  // use_ssl, ssl_insecure_skip_verify, connection_string, ...
  // Trusted roots of the TLS link; empty: the system's.
  std::string tls_ca_file;
  // Skip the registration of the node.
  bool suppress_register = false;
};

// What the node hands the link; each may be empty.
struct LinkHooks {
  // The request of a group login from the node's key and group id.
  std::function<Value(const std::string& user_key, const std::string& group_id)> group_login;
  // A login succeeded during an emergency: the node queues a reload.
  std::function<void()> emergency_mode;
  // A cold start found the service unavailable: the node loads its backups.
  std::function<void()> emergency_mode_loaded;
  // An error for the instrumentation: job, event, error text, details.
  std::function<void(const std::string&, const std::string&, const std::string&,
                     const std::map<std::string, std::string>&)>
      error_event;
};

// The spacing of login attempts: up to `attempts` in all, each wait `multiplier` times the one
// before it, randomised by +-`randomisation`, capped at `max_wait`, none once `max_elapsed`
// has passed since the first attempt.
struct BackOff {
  int attempts = 4;
  std::chrono::milliseconds initial{500};
  double multiplier = 1.5;
  double randomisation = 0.5;
  std::chrono::milliseconds max_wait{60000};
  std::chrono::milliseconds max_elapsed{15 * 60 * 1000};
};

class RpcLink {
 public:
  explicit RpcLink(BackOff back_off = {});
  ~RpcLink();
  RpcLink(const RpcLink&) = delete;
  RpcLink& operator=(const RpcLink&) = delete;

  // The process's link.
  static RpcLink& Global();

  // True when the node may use the link. The first call dials and logs in; later calls
  // replace the options and hooks and return at once.
  bool Connect(const LinkOptions& options, LinkHooks hooks);
  // Logs in again (callers at once share one run). Reports true also when every attempt
  // failed (the node goes on in emergency mode); false only without an API key.
  bool Login();

  Result<Value> CallTimeout(std::string_view function, Value request,
                            std::chrono::milliseconds limit = kCallTimeout);
  void EmitErrorEvent(const std::string& job, const std::string& event, const std::string& error,
                      const std::map<std::string, std::string>& details = {});

  // Ends the link: the transport's connections (the calls in flight fail at once, a login in
  // progress among them), a wait between login attempts, the emergency-mode-loaded thread.
  // Any thread, also while Connect runs; the link is not used again.
  void Stop();

  int LoadCounts() const { return load_counts_.load(); }
  bool EmergencyMode() const { return emergency_mode_.load(); }
  bool EmergencyModeLoaded() const { return emergency_mode_loaded_.load(); }
  bool Connected() const { return connected_.load(); }
  const std::string& ConnectionId() const { return connection_id_; }
  const std::string& RegistrationId() const { return registration_id_; }

 private:
  Result<std::unique_ptr<platform::netconn::Connection>> DialWithPreamble(const std::string& addr);
  bool LoginBase();
  bool LoginWithRetries();
  Status LoginOnce();
  Status GroupLoginOnce();
  // Waits `d` unless the link stops first; false when it stopped.
  bool Pause(std::chrono::milliseconds d);
  bool Stopping() const;
  LinkOptions Options() const;
  LinkHooks Hooks() const;

  BackOff back_off_;
  mutable std::mutex config_mu_;  // options_ and hooks_
  LinkOptions options_;
  LinkHooks hooks_;
  std::mutex connect_mu_;
  std::mutex client_mu_;  // client_ as Connect sets it and Stop ends it
  std::unique_ptr<Client> client_;
  std::unique_ptr<DispatcherClient> functions_;
  std::shared_ptr<platform::netconn::TlsClientContext> tls_;
  std::string connection_id_;
  std::string registration_id_;
  std::atomic<bool> connected_{false};
  std::atomic<int> load_counts_{0};
  std::atomic<bool> emergency_mode_{false};
  std::atomic<bool> emergency_mode_loaded_{false};
  std::mutex login_mu_;  // the shared run of Login
  std::shared_ptr<std::shared_future<bool>> login_running_;
  std::mutex cold_start_mu_;
  mutable std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::jthread loaded_hook_;
};

}  // namespace orv::gatewaylib::rpc
