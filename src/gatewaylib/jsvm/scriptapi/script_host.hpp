#pragma once
// What the script API's native functions reach outside the interpreter: the VM's loggers, the
// API it belongs to (none for the event handlers' VM), the gateway configuration and the key
// store operations of the control API, which stand above this library and are handed down.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::apispec {
class APISpec;
}

namespace orv::gatewaylib::jsvm {

// The control API's key operations as scripts use them: the key is given as the script wrote
// it (never hashed).
struct KeyDataAccess {
  // The JSON text of the key's session for the API, or of the control API's error object.
  std::function<std::string(const std::string& key, const std::string& api_id)> get;
  // Adds or updates the key; the quota is kept, not reset, when `suppress_reset`.
  std::function<void(const std::string& key, const user::SessionState& session,
                     bool suppress_reset)>
      set;
};

// Installed once by the node's start-up; until then the key functions answer undefined.
void SetKeyDataAccess(KeyDataAccess access);
std::shared_ptr<const KeyDataAccess> CurrentKeyDataAccess();

struct ScriptHost {
  log::Entry log{&log::Shared()};      // "prefix" = "jsvm"
  log::Logger* raw_log = nullptr;       // messages verbatim
  const apispec::APISpec* spec = nullptr;  // none for the event handlers' VM
  std::shared_ptr<const config::Config> config;  // never null
  std::chrono::seconds timeout{5};
};

}  // namespace orv::gatewaylib::jsvm
