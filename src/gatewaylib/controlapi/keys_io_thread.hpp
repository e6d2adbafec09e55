#pragma once
// The key read (GET "/keys/{keyName}") and the key creation (POST "/keys/create") on the I/O
// thread that read the request: their Redis commands go out on the thread's pipelined
// connection (storage::IoThreadRedis) together with those of the thread's other requests, and
// the answer is given once their replies are in; nothing waits on a worker. Answers, stored
// records and logs are those of KeyHandler and CreateKeyHandler. A creation that needs what only
// a worker may do (hashing a basic-auth password, looking up a certificate's key, storing a
// master key on every API, checking a policy's key lifetime against a stored record) goes on
// there.
//
// For a node whose key store is over the storage section's single Redis node while Redis
// counts as up, writing synchronously (KeysServedOnIoThread); ControlApi checks before it routes
// a request here, on the I/O thread (OnIoThread).
#include <memory>

#include "gatewaylib/controlapi/services.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

// Whether the node's key store lets the key read (and, with `writes`, the creation) be served
// on this I/O thread now.
bool KeysServedOnIoThread(const NodeServices& services, const platform::http::Request& request,
                          bool writes);

void KeyReadOnIoThread(std::shared_ptr<const NodeServices> services,
                       platform::http::Request& request, platform::http::Response& response);
void CreateKeyOnIoThread(std::shared_ptr<const NodeServices> services,
                         platform::http::Request& request, platform::http::Response& response);

}  // namespace orv::gatewaylib::controlapi
