/*
 * Relays raw bytes to and from an upstream connection used as a tunnel. Reading is a loop: Start
 * posts the first Pump, Pump hands buffered bytes to on_data and calls Read, and Read's completion
 * goes back to Pump until on_data returns false or the connection ends. Writing runs apart from
 * it: Write queues strings and Flush sends them in batches. The closed flag stops both, and
 * pending operations keep the Impl alive through the shared pointer they capture.
 */
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <vector>

#include "platform/http/client/raw_join.hpp"
#include "platform/http/client/upstream_tunnel_impl.hpp"

namespace orv::platform::http {

namespace asio = boost::asio;
using boost::system::error_code;

void UpstreamTunnel::Impl::Start(Handlers given) {
  if (started || closed) return;
  started = true;
  handlers = std::move(given);
  // The bytes that came with the head go first, after the caller's own turn.
  pump_posted = true;
  asio::post(context, [self = shared_from_this()] {
    self->pump_posted = false;
    self->Pump();
  });
}

// Hands on what is buffered, then reads on.
void UpstreamTunnel::Impl::Pump() {
  if (closed || paused) return;
  if (!connection->Buffered().empty()) {
    const auto bytes = connection->Buffered();
    // Marked empty before on_data runs, so the same bytes are not handed on twice; the view still
    // points at them, as no read has refilled the storage yet.
    connection->in_begin = connection->in_end = 0;
    if (handlers.on_data && !handlers.on_data(bytes)) paused = true;
    // on_data may have closed the tunnel, so closed is checked again here.
    if (closed || paused) return;
  }
  Read();
}

void UpstreamTunnel::Impl::Read() {
  if (reading || closed || paused) return;
  reading = true;
  auto space = connection->ReadSpace(0);
  auto done = [self = shared_from_this()](const error_code& ec, std::size_t got) {
    self->reading = false;
    if (self->closed) return;
    self->connection->Commit(got);
    if (ec) {
      // A TLS peer that goes away without its closing message counts as a normal end too: on_close
      // then gets nullopt instead of an error text.
      const bool clean = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
      // Bytes that came with the end still go on first.
      if (!self->connection->Buffered().empty() && self->handlers.on_data) {
        self->handlers.on_data(self->connection->Buffered());
        self->connection->in_begin = self->connection->in_end = 0;
      }
      return self->Ended(clean ? std::nullopt : std::optional<std::string>(ec.message()));
    }
    self->Pump();
  };
  connection->Io([&](auto& stream) {
    stream.async_read_some(asio::buffer(space.data(), space.size()), done);
  });
}

// True means queued, not sent; an empty string is accepted without queueing anything.
bool UpstreamTunnel::Impl::Write(std::string data) {
  if (closed) return false;
  if (data.empty()) return true;
  out.push_back(std::move(data));
  Flush();
  return true;
}

void UpstreamTunnel::Impl::Flush() {
  if (writing || closed || out.empty()) return;
  writing = true;
  // With 20 strings queued, the first write takes 16 and the next one 4. The count is kept because
  // Write may append more before the completion erases these from the front.
  in_flight = std::min<std::size_t>(out.size(), 16);
  std::vector<asio::const_buffer> buffers;
  // The buffers point into the queued strings without copying them; push_back on a deque leaves
  // existing elements in place, so Write may run meanwhile.
  for (std::size_t i = 0; i < in_flight; ++i) buffers.push_back(asio::buffer(out[i]));
  auto done = [self = shared_from_this()](const error_code& ec, std::size_t) {
    self->writing = false;
    if (self->closed) return;
    if (ec) return self->Ended(ec.message());
    self->out.erase(self->out.begin(), self->out.begin() + static_cast<std::ptrdiff_t>(self->in_flight));
    self->in_flight = 0;
    if (!self->out.empty()) return self->Flush();
    if (self->handlers.on_drained) self->handlers.on_drained();
  };
  connection->Io([&](auto& stream) { asio::async_write(stream, buffers, done); });
}

void UpstreamTunnel::Impl::ResumeReading() {
  if (closed || !paused) return;
  paused = false;
  // A Pump already waiting will find paused cleared, so a second one is not needed.
  if (pump_posted) return;
  pump_posted = true;
  asio::post(context, [self = shared_from_this()] {
    self->pump_posted = false;
    self->Pump();
  });
}

void UpstreamTunnel::Impl::Ended(std::optional<std::string> why) {
  if (closed) return;
  closed = true;
  connection->Close();
  out.clear();
  // Moved out first because the reset below would destroy it. With closed already set, a Close
  // made from on_close does nothing.
  auto on_close = std::move(handlers.on_close);
  handlers = {};
  if (on_close) on_close(std::move(why));
}

// Ends the tunnel from this side: unlike Ended, it drops on_close without calling it.
void UpstreamTunnel::Impl::Close() {
  if (closed) return;
  closed = true;
  connection->Close();
  out.clear();
  handlers = {};
}

void PumpBothWays(UpstreamTunnel upstream, std::shared_ptr<RawConnection> client) {
  JoinRawConnections(TunnelConnection(std::move(upstream)), std::move(client));
}

void UpstreamTunnel::Start(Handlers handlers) {
  if (impl_) impl_->Start(std::move(handlers));
}
bool UpstreamTunnel::Write(std::string data) { return impl_ && impl_->Write(std::move(data)); }
void UpstreamTunnel::ResumeReading() {
  if (impl_) impl_->ResumeReading();
}
void UpstreamTunnel::Close() {
  if (impl_) impl_->Close();
}
boost::asio::io_context* UpstreamTunnel::Loop() const { return impl_ ? &impl_->context : nullptr; }

}  // namespace orv::platform::http
