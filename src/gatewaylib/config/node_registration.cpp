/*
 * Keeps the node id, the re-login hook and the chain lock in one process-wide state. The chain has
 * its own mutex, so reading the id does not wait for a held chain.
 */
#include "gatewaylib/config/node_registration.hpp"

namespace orv::gatewaylib::config {
namespace {

struct Registration {
  std::mutex mu;  // guards id and relogin
  std::string id;
  std::function<void()> relogin;
  std::mutex chain;
};

Registration& State() {
  // Never destroyed, so a thread still running at process exit can lock it.
  static Registration* state = new Registration();
  return *state;
}

}  // namespace

std::string NodeID() {
  std::lock_guard lock(State().mu);
  return State().id;
}

void SetNodeID(std::string id) {
  std::lock_guard lock(State().mu);
  State().id = std::move(id);
}

std::unique_lock<std::mutex> HoldNonceChain() { return std::unique_lock(State().chain); }

void SetReLoginHook(std::function<void()> hook) {
  std::lock_guard lock(State().mu);
  State().relogin = std::move(hook);
}

void ReLogin() {
  std::function<void()> hook;
  {
    std::lock_guard lock(State().mu);
    hook = State().relogin;
  }
  // Called outside the lock: a hook that calls SetNodeID would otherwise deadlock on mu.
  if (hook) hook();
}

}  // namespace orv::gatewaylib::config
