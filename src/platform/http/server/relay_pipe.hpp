#pragma once
// Internal to platform/http: the bytes of a relayed connection, both ways between the client and
// its target until either way stops; then both sockets are closed. Each way reads into a
// buffer of its own and writes from it without copying; a read that fills the buffer means more
// is coming: between two plain sockets, with no hook for that way, the rest goes through a
// kernel pipe (splice(2)) without being copied here, otherwise the buffer grows. Each way waits
// for one thing at a time (a read, or the write of what it read), so memory stays bounded; read
// and write limits are deadlines of the loop's Deadlines, not timers.
#include <memory>

#include "platform/http/server/relay_server.hpp"
#include "platform/http/server/server_detail.hpp"

namespace orv::platform::http::detail {

// What a relayed connection needs besides its sockets; `options` are the server's.
struct PipeSettings {
  std::shared_ptr<EventLoop> loop;  // kept while the sockets live: they belong to its services
  RelayClient client;
  std::shared_ptr<const RelayHooks> hooks;
  std::shared_ptr<const RelayOptions> options;
};

// Starts relaying on the connections' loop (both belong to it). Client and Target are each
// PlainStream or TlsStream (made for those four in relay_pipe.cpp).
template <class Client, class Target>
void StartRelayPipe(Deadlines& deadlines, Client client, Target target, PipeSettings settings);

}  // namespace orv::platform::http::detail
