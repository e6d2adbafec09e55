#pragma once
// Joining two raw connections (after a protocol switch) into one pipe, whichever event loops
// they belong to.
//
//   // On the client's I/O thread, in the Response::SwitchProtocols taker:
//   PumpBothWays(std::move(tunnel), std::move(client), client_loop);
//
// A raw connection is used on the thread of its own loop only. Two on the same loop are
// joined directly; a connection of another loop is reached through ForeignConnection, which
// carries each call to its loop and each of its handlers back (one piece of bytes in flight
// each way, so memory stays bounded).
#include <memory>

#include "platform/http/message/raw_connection.hpp"
#include "platform/http/client/upstream_client.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::platform::http {

// Bytes go each way as they come, a side read no further while what it sent the other waits
// to be written, until either side closes or breaks; then both are closed. Called on the
// thread both connections are used from.
void JoinRawConnections(std::shared_ptr<RawConnection> a, std::shared_ptr<RawConnection> b);

// An upstream's tunnel as a raw connection (of the upstream client's loop).
std::shared_ptr<RawConnection> TunnelConnection(UpstreamTunnel tunnel);

// `inner`, which belongs to the loop `home`, for use on the loop `here`: every call is carried
// to `home`, every handler is called on `here`.
std::shared_ptr<RawConnection> ForeignConnection(std::shared_ptr<RawConnection> inner,
                                                 boost::asio::io_context& home,
                                                 boost::asio::io_context& here);

// Joins an upstream's tunnel and the client's connection; called on the client's loop
// (`client_loop`), whichever loop the tunnel belongs to.
void PumpBothWays(UpstreamTunnel upstream, std::shared_ptr<RawConnection> client,
                  boost::asio::io_context& client_loop);

}  // namespace orv::platform::http
