/*
 * Joins two raw connections into a pipe. PumpBothWays, run on the client's loop, wraps the tunnel
 * as a raw connection, adds Foreign when the tunnel lives on another loop, and hands both sides to
 * JoinRawConnections. There each side's bytes are written to the other, and a side that has sent a
 * piece is read again once the other reports it drained. The end of either side closes both.
 */
#include "platform/http/client/raw_join.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace orv::platform::http {
namespace {

namespace asio = boost::asio;

// Owns the tunnel and passes each call straight on, so it is bound to the tunnel's loop as the
// tunnel is.
class TunnelAsRaw final : public RawConnection {
 public:
  explicit TunnelAsRaw(UpstreamTunnel tunnel) : tunnel_(std::move(tunnel)) {}
  void Start(RawHandlers handlers) override { tunnel_.Start(std::move(handlers)); }
  bool Write(std::string data) override { return tunnel_.Write(std::move(data)); }
  void ResumeReading() override { tunnel_.ResumeReading(); }
  void Close() override { tunnel_.Close(); }

 private:
  UpstreamTunnel tunnel_;
};

// The state below is touched on `here_` only; `inner_` on `home_` only.
class Foreign final : public RawConnection, public std::enable_shared_from_this<Foreign> {
 public:
  Foreign(std::shared_ptr<RawConnection> inner, asio::io_context& home, asio::io_context& here)
      : inner_(std::move(inner)), home_(home), here_(here) {}

  // A second Start, or one after Close, does nothing. The caller's handlers stay here; the inner
  // connection gets handlers of its own that post back to `here_`.
  void Start(RawHandlers handlers) override {
    if (started_ || closed_) return;
    started_ = true;
    handlers_ = std::move(handlers);
    // The inner handlers hold this connection until the inner one closes and drops them.
    auto self = shared_from_this();
    asio::post(home_, [self] {
      self->inner_->Start(
          {.on_data =
               [self](std::string_view bytes) {
                 // Copied because the posted work runs after this callback has returned, when the
                 // bytes behind the view may be gone.
                 asio::post(self->here_, [self, data = std::string(bytes)] { self->Deliver(data); });
                 return false;  // read on once this piece is taken
               },
           .on_close =
               [self](std::optional<std::string> why) {
                 asio::post(self->here_, [self, why = std::move(why)] { self->Ended(why); });
               },
           .on_drained =
               [self] {
                 asio::post(self->here_, [self] {
                   // Checked when the work runs rather than when it is posted, as Close may come
                   // in between.
                   if (!self->closed_ && self->handlers_.on_drained) self->handlers_.on_drained();
                 });
               }});
    });
  }

  // True means that the bytes were handed to the home loop, not that they were written; what the
  // inner Write returns is not passed back.
  bool Write(std::string data) override {
    if (closed_) return false;
    if (data.empty()) return true;
    asio::post(home_, [inner = inner_, data = std::move(data)]() mutable {
      inner->Write(std::move(data));
    });
    return true;
  }

  void ResumeReading() override {
    if (!closed_) ResumeInner();
  }

  // The caller's handlers are dropped here, so on_close does not follow a Close from this side,
  // and pieces still on their way are discarded by Deliver.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    handlers_ = {};
    asio::post(home_, [inner = inner_] { inner->Close(); });
  }

 private:
  void ResumeInner() {
    asio::post(home_, [inner = inner_] { inner->ResumeReading(); });
  }

  void Deliver(const std::string& data) {
    if (closed_) return;
    // A handler that returns false leaves the inner connection paused until ResumeReading; without
    // a handler the piece is dropped and reading goes on.
    if (!handlers_.on_data || handlers_.on_data(data)) ResumeInner();
  }

  void Ended(const std::optional<std::string>& why) {
    if (closed_) return;
    closed_ = true;
    // Moved out, with `closed_` already set, before the call: the handler may call Close on this
    // object, as the pump's does, and that returns at once.
    auto on_close = std::move(handlers_.on_close);
    handlers_ = {};
    if (on_close) on_close(why);
  }

  std::shared_ptr<RawConnection> inner_;
  asio::io_context& home_;
  asio::io_context& here_;
  RawHandlers handlers_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace

void JoinRawConnections(std::shared_ptr<RawConnection> a, std::shared_ptr<RawConnection> b) {
  // Each side's bytes are written to the other; the side then reads no more until the other
  // has written them. The handlers hold the pump; closing both lets it go.
  struct Pump {
    std::shared_ptr<RawConnection> a, b;
    bool ended = false;
    void End() {
      // Closing one side may bring its on_close back here, and the other side may end by itself;
      // the flag lets just the first call act.
      if (ended) return;
      ended = true;
      a->Close();
      b->Close();
    }
  };
  auto pump = std::make_shared<Pump>(Pump{std::move(a), std::move(b), false});
  // The result of Write is negated: when b takes a piece, on_data returns false and a is read no
  // further until b's on_drained resumes it.
  pump->a->Start(
      {.on_data = [pump](std::string_view bytes) { return !pump->b->Write(std::string(bytes)); },
       .on_close = [pump](std::optional<std::string>) { pump->End(); },
       // What b sent has reached a: b is read again.
       .on_drained = [pump] { pump->b->ResumeReading(); }});
  pump->b->Start(
      {.on_data = [pump](std::string_view bytes) { return !pump->a->Write(std::string(bytes)); },
       .on_close = [pump](std::optional<std::string>) { pump->End(); },
       .on_drained = [pump] { pump->a->ResumeReading(); }});
}

std::shared_ptr<RawConnection> TunnelConnection(UpstreamTunnel tunnel) {
  return std::make_shared<TunnelAsRaw>(std::move(tunnel));
}

std::shared_ptr<RawConnection> ForeignConnection(std::shared_ptr<RawConnection> inner,
                                                 asio::io_context& home, asio::io_context& here) {
  return std::make_shared<Foreign>(std::move(inner), home, here);
}

void PumpBothWays(UpstreamTunnel upstream, std::shared_ptr<RawConnection> client,
                  asio::io_context& client_loop) {
  // Asked before the tunnel is moved away below. Without a loop there is nothing to join, and the
  // client's connection is closed.
  asio::io_context* home = upstream.Loop();
  if (!home) {
    client->Close();
    return;
  }
  auto upstream_side = TunnelConnection(std::move(upstream));
  // On a shared loop the wrapper, with its copy and its posts for each piece, is left out.
  if (home != &client_loop) {
    upstream_side = ForeignConnection(std::move(upstream_side), *home, client_loop);
  }
  JoinRawConnections(std::move(upstream_side), std::move(client));
}

}  // namespace orv::platform::http
