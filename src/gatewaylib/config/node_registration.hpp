#pragma once
// The node's registration with the management server as the lower layers see it: the node id
// the server assigned, the lock that keeps the calls of the nonce chain one at a time (the
// server takes each nonce once, so two calls sending the same one would refuse the second),
// and the re-login a refused call asks for. The node's registration client fills them.
//
//   auto chain = HoldNonceChain();       // around a call that sends and replaces ServiceNonce
//   ... send NodeID(), ServiceNonce(); SetServiceNonce(answer's nonce) ...
//   if (status == 403) ReLogin();        // returns at once; the node registers again
#include <functional>
#include <mutex>
#include <string>

namespace orv::gatewaylib::config {

std::string NodeID();
void SetNodeID(std::string id);

// Held for the whole of a call that sends the service nonce and keeps the answer's.
std::unique_lock<std::mutex> HoldNonceChain();

// What ReLogin does; an empty hook: nothing (a node without a registration client).
void SetReLoginHook(std::function<void()> hook);
// Asks the node to register with the server again and reload. Never waits for it.
void ReLogin();

}  // namespace orv::gatewaylib::config
