/*
 * Connects a worker node to the management service, logs it in and tracks whether it must run from
 * its backups. Connect stores the options and hooks, starts the transport client, puts the
 * function client on top of it and then calls Login, which passes through LoginBase and
 * LoginWithRetries to a single or a group login. The login's outcome drives the emergency flags
 * and the node's hooks. Options and hooks are copied out under their lock, so hooks run without
 * it. Stop may come from another thread at any point, which is why the client, the stop flag and
 * the hook thread each have a mutex of their own.
 */
#include "gatewaylib/rpc/link.hpp"

#include <fmt/format.h>

#include <random>

#include "gatewaylib/rpc/remote_functions.hpp"
#include "lib/log/logger.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::gatewaylib::rpc {
namespace {

// Used when the configured pool size is zero or negative.
constexpr int kDefaultPoolSize = 20;
// Bounds the dial and, separately, the writing of the preamble.
constexpr std::chrono::seconds kConnectLimit{10};
constexpr std::chrono::seconds kKeepAlive{30};
constexpr std::string_view kLoginIncorrect = "Login incorrect";

orv::log::Entry LinkLog() { return orv::log::Get().WithField("prefix", "RPC"); }

}  // namespace

// Records must be registered before the first call, since the encoder refuses a record without a
// registered name.
RpcLink::RpcLink(BackOff back_off) : back_off_(back_off) { RegisterRemoteRecords(); }

RpcLink::~RpcLink() { Stop(); }

// The object is never destroyed, so threads still running at process exit cannot meet a dead link;
// the destructor's Stop does not run for it either.
RpcLink& RpcLink::Global() {
  static RpcLink* link = new RpcLink();
  return *link;
}

LinkOptions RpcLink::Options() const {
  std::lock_guard lock(config_mu_);
  return options_;
}

LinkHooks RpcLink::Hooks() const {
  std::lock_guard lock(config_mu_);
  return hooks_;
}

// The order matters: the flag is set before client_mu_ is taken, and Connect checks the flag under
// client_mu_. Connect therefore either sees the flag and starts nothing, or has already started
// the client that is stopped here. Must not be called from the emergency-mode-loaded hook, whose
// thread is joined at the end.
void RpcLink::Stop() {
  {
    std::lock_guard lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Not under connect_mu_, which a login in progress holds: the calls in flight end now.
  {
    std::lock_guard lock(client_mu_);
    if (client_) (void)client_->Stop();
  }
  // LoginBase assigns loaded_hook_ under the same lock, so the join cannot race with the start of
  // the thread.
  std::lock_guard lock(cold_start_mu_);
  if (loaded_hook_.joinable()) loaded_hook_.join();
}

bool RpcLink::Stopping() const {
  std::lock_guard lock(stop_mu_);
  return stopping_;
}

bool RpcLink::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(stop_mu_);
  // The predicate absorbs spurious wake-ups and ends the wait at once when the stop came before
  // it.
  return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

void RpcLink::EmitErrorEvent(const std::string& job, const std::string& event,
                             const std::string& error,
                             const std::map<std::string, std::string>& details) {
  auto hooks = Hooks();
  if (hooks.error_event) hooks.error_event(job, event, error, details);
}

// Runs for each connection the client opens. The preamble is "proto2", one byte with the length of
// the id, then the id: with a 36-byte id that makes 6 + 1 + 36 = 43 bytes, the seventh holding 36.
// connection_id_ and tls_ must be set before the client starts.
Result<std::unique_ptr<platform::netconn::Connection>> RpcLink::DialWithPreamble(
    const std::string& addr) {
  auto options = Options();
  platform::netconn::DialOptions dial{kConnectLimit, kKeepAlive,
                                      options.slave.UseSSL ? tls_ : nullptr};
  auto conn = platform::netconn::Dial(addr, dial);
  if (!conn) {
    EmitErrorEvent("gorpcClientCall", "dial", conn.error().message,
                   {{"addr", addr}, {"useSSL", options.slave.UseSSL ? "true" : "false"}});
    return conn;
  }
  std::string preamble = "proto2";
  preamble.push_back(static_cast<char>(connection_id_.size()));
  preamble += connection_id_;
  // A failure shows on the connection's next write or read.
  (void)(*conn)->WriteAll(preamble, kConnectLimit);
  return conn;
}

bool RpcLink::Connect(const LinkOptions& options, LinkHooks hooks) {
  // Held through the login, so a second caller waits for the first one's outcome instead of
  // building another client.
  std::lock_guard lock(connect_mu_);
  {
    std::lock_guard config(config_mu_);
    // Replaced before any early return, so a later Login uses the new key and hooks even though
    // the transport keeps its first address and pool size.
    options_ = options;
    hooks_ = std::move(hooks);
  }
  if (options.slave.APIKey.empty()) {
    LinkLog().Error("No API Key set!");
    return false;
  }
  // Set by on_connect once a connection is made; it says nothing about the login.
  if (connected_) {
    LinkLog().Debug("Using RPC singleton for connection");
    return true;
  }
  // The client exists but has not connected yet. It is not built twice, and the link counts as
  // usable unless the node is in emergency mode.
  if (client_) return !emergency_mode_;

  LinkLog().Info("Setting new RPC connection!");
  connection_id_ = uuid::NewV4();  // 36 bytes, well within the preamble's one-byte length
  if (options.slave.UseSSL) {
    auto tls = platform::netconn::MakeTlsClientContext(
        {.insecure_skip_verify = options.slave.SSLInsecureSkipVerify,
         .ca_file = options.tls_ca_file});
    if (!tls) {
      LinkLog().WithError(tls.error().message).Error("RPC TLS settings refused");
      return false;
    }
    tls_ = *tls;
  }
  ClientSettings settings;
  settings.addr = options.slave.ConnectionString;
  settings.conns = options.slave.RPCPoolSize > 0 ? options.slave.RPCPoolSize : kDefaultPoolSize;
  settings.request_timeout = kCallTimeout;
  settings.dial = [this](const std::string& addr) { return DialWithPreamble(addr); };
  settings.on_connect = [this](platform::netconn::Connection& conn) -> Status {
    connected_ = true;
    LinkLog().WithField("remoteAddr", conn.remote_address()).Debug("connected to RPC server");
    return {};
  };
  // The transport's own failures are written only when the node logs at debug level.
  settings.log_error = [](std::string_view line) {
    auto entry = LinkLog();
    if (entry.Enabled(orv::log::Level::Debug)) entry.Debug(line);
  };
  auto client = std::make_unique<Client>(std::move(settings));
  {
    // A link stopped meanwhile starts no client; one started here is one Stop ends.
    std::lock_guard lock(client_mu_);
    if (Stopping()) return false;
    client_ = std::move(client);
    if (auto started = client_->Start(); !started) {
      LinkLog().WithError(started.error().message).Error("RPC client could not start");
      return false;
    }
  }
  // client_mu_ is released by now: the login can take long, and Stop needs that lock to cut it
  // short. The function client refers to *client_, which is declared earlier and so destroyed
  // later.
  functions_ = std::make_unique<DispatcherClient>(*client_);
  if (!Login()) return false;
  if (!options.suppress_register) {
    // Registration only draws an id here; no call goes out for it.
    registration_id_ = uuid::NewV4();
    LinkLog().Debug("RPC Client registered");
  }
  return true;
}

Result<Value> RpcLink::CallTimeout(std::string_view function, Value request,
                                   std::chrono::milliseconds limit) {
  // Before Connect has built the function client a call fails at once instead of waiting for its
  // limit.
  if (!functions_) return Fail("RPC link not connected", ErrorKind::kFailedPrecondition);
  return functions_->CallTimeout(function, std::move(request), limit);
}

// The first caller publishes a future and does the work; those who arrive meanwhile copy the
// pointer under the lock and wait outside it. Their own copy keeps the future alive after the
// reset below.
bool RpcLink::Login() {
  std::shared_ptr<std::shared_future<bool>> running;
  std::promise<bool> mine;
  {
    std::lock_guard lock(login_mu_);
    if (login_running_) {
      running = login_running_;
    } else {
      login_running_ = std::make_shared<std::shared_future<bool>>(mine.get_future().share());
    }
  }
  if (running) return running->get();
  bool result = LoginBase();
  // The result is set before the run is cleared, so a caller arriving in between gets the finished
  // answer at once.
  mine.set_value(result);
  std::lock_guard lock(login_mu_);
  login_running_.reset();
  return result;
}

bool RpcLink::LoginBase() {
  auto options = Options();
  if (options.slave.APIKey.empty()) {
    LinkLog().Error("No API Key set!");
    return false;
  }
  if (LoginWithRetries()) return true;
  std::lock_guard lock(cold_start_mu_);
  // Runs at most once per link: the loaded flag is cleared only by a successful login, which also
  // raises load_counts_ above zero for good.
  if (load_counts_ == 0 && !emergency_mode_loaded_) {
    LinkLog().Warning("[RPC Store] --> Detected cold start, attempting to load from cache");
    LinkLog().Warning("[RPC Store] ----> Found APIs... beginning emergency load");
    emergency_mode_loaded_ = true;
    if (auto hook = Hooks().emergency_mode_loaded) {
      if (loaded_hook_.joinable()) loaded_hook_.join();
      // On its own thread, so the login returns without waiting for the hook.
      loaded_hook_ = std::jthread([hook] { hook(); });
    }
  }
  return true;
}

bool RpcLink::LoginWithRetries() {
  LinkLog().Debug("[RPC Store] Login initiated");
  auto options = Options();
  auto hooks = Hooks();
  bool group = !options.slave.GroupID.empty();
  if (group && !hooks.group_login) {
    LinkLog().Error("GroupLogin call back is not set");
    return false;
  }
  std::mt19937_64 random(std::random_device{}());
  auto started = Clock::now();
  auto wait = std::chrono::duration<double, std::milli>(back_off_.initial);
  bool failed_before = false;
  for (int attempt = 1;; ++attempt) {
    Status tried = group ? GroupLoginOnce() : LoginOnce();
    if (tried) {
      // Also true when an earlier attempt of this same run failed, so a login that succeeds on the
      // second try calls the hook too. The flags are cleared first, so the hook already sees
      // normal mode.
      if (emergency_mode_) {
        emergency_mode_ = false;
        emergency_mode_loaded_ = false;
        if (hooks.emergency_mode) hooks.emergency_mode();
      }
      return true;
    }
    if (!failed_before) {
      failed_before = true;
      // Set at the first failure, not after the last, so the node is already in emergency mode
      // while the retries wait.
      emergency_mode_ = true;
    }
    // Checked only after a failed attempt, so at least one is made whatever the limits say.
    if (attempt >= back_off_.attempts || Clock::now() - started >= back_off_.max_elapsed) {
      return false;
    }
    std::uniform_real_distribution<double> spread(1 - back_off_.randomisation,
                                                  1 + back_off_.randomisation);
    auto pause = std::min(wait * spread(random),
                          std::chrono::duration<double, std::milli>(back_off_.max_wait));
    // A stop during the pause gives up the remaining attempts.
    if (!Pause(std::chrono::duration_cast<std::chrono::milliseconds>(pause))) return false;
    wait *= back_off_.multiplier;
  }
}

Status RpcLink::LoginOnce() {
  auto options = Options();
  auto answer = CallTimeout("Login", Value(options.slave.APIKey), kCallTimeout);
  if (!answer) {
    LinkLog().WithError(answer.error().message).Error("RPC Login failed");
    EmitErrorEvent("gorpcDispatcherClientCall", "Login", answer.error().message);
    return std::unexpected(answer.error());
  }
  const bool* ok = answer->AsBool();
  if (!ok) {
    // Only the boolean true logs a node in.
    LinkLog().WithField("answer", KindName(*answer)).Error("RPC Login incorrect");
    return Fail(std::string(kLoginIncorrect), ErrorKind::kPermissionDenied);
  }
  if (!*ok) {
    LinkLog().Error("RPC Login incorrect");
    return Fail(std::string(kLoginIncorrect), ErrorKind::kPermissionDenied);
  }
  LinkLog().Debug("[RPC Store] Login complete");
  // From here on a failed login no longer counts as a cold start.
  ++load_counts_;
  return {};
}

// Needs the group_login hook, which LoginWithRetries checks before the first attempt; the hook
// builds the request that is sent.
Status RpcLink::GroupLoginOnce() {
  auto options = Options();
  auto hooks = Hooks();
  Value request = hooks.group_login(options.slave.APIKey, options.slave.GroupID);
  auto answer = CallTimeout("LoginWithGroup", std::move(request), kCallTimeout);
  if (!answer) {
    LinkLog().WithError(answer.error().message).Error("RPC Login failed");
    EmitErrorEvent("gorpcDispatcherClientCall", "LoginWithGroup", answer.error().message,
                   {{"GroupID", options.slave.GroupID}});
    return std::unexpected(answer.error());
  }
  if (const bool* ok = answer->AsBool(); ok && !*ok) {
    LinkLog().Error("RPC Login incorrect");
    return Fail(std::string(kLoginIncorrect), ErrorKind::kPermissionDenied);
  }
  LinkLog().Debug("[RPC Store] Group Login complete");
  ++load_counts_;
  return {};
}

}  // namespace orv::gatewaylib::rpc
