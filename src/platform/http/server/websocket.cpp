// Websocket connections taken over from an HTTP session after the handler accepted them.
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>

#include "platform/http/server/server_detail.hpp"

namespace orv::platform::http::detail {
namespace {

namespace websocket = beast::websocket;
using BeastRequest = beast::http::request<beast::http::string_body>;

// The upgrade request as the websocket library reads it.
BeastRequest ToBeast(const Request& request) {
  BeastRequest out;
  out.method_string(request.method);
  out.target(request.target);
  out.version(static_cast<unsigned>(request.version));
  // Using insert keeps a repeated field as separate entries, where set would leave only the last
  // one. The body is not copied, since the upgrade needs just the request line and the fields.
  for (const auto& field : request.headers.All()) {
    out.insert(beast::string_view(field.name.data(), field.name.size()),
               beast::string_view(field.value.data(), field.value.size()));
  }
  return out;
}

// Each pending stream operation and worker task captures a shared_ptr to the session, so it lives
// until the last of them has finished. Stream operations start on the loop, while the handlers are
// submitted to the pool so that a slow one does not hold up the loop.
template <class Stream>
class WsSession : public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Core& core, std::shared_ptr<EventLoop> loop, Stream stream, WebSocketHandlers handlers)
      : core_(core), loop_(std::move(loop)), ws_(std::move(stream)), handlers_(std::move(handlers)) {}

  void Start(BeastRequest request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A longer incoming message fails the read, and that ends the session.
    ws_.read_message_max(core_.options.max_body_bytes);
    if (!handlers_.subprotocol.empty()) {
      // The decorator has to be in place before async_accept, which writes the response it alters.
      ws_.set_option(websocket::stream_base::decorator(
          [p = handlers_.subprotocol](websocket::response_type& res) {
            res.set(beast::http::field::sec_websocket_protocol, p);
          }));
    }
    request_ = std::move(request);
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->End();
      self->handle_ = std::make_shared<Handle>(self);
      auto handle = self->handle_;
      // The first read is posted only after on_open has returned, so on_message cannot overtake
      // it. Posting to the stream's executor brings the work back from the worker thread.
      bool queued = self->core_.pool->TrySubmit([self, handle] {
        if (self->handlers_.on_open) self->handlers_.on_open(handle);
        net::post(self->ws_.get_executor(), [self] { self->Read(); });
      });
      if (!queued) self->End();
    });
  }

 private:
  // What handlers hold to reach the session. The session owns its handle, so the pointer back is
  // weak: a strong one would form a cycle and neither would be freed.
  class Handle final : public WebSocket {
   public:
    explicit Handle(std::weak_ptr<WsSession> session) : session_(std::move(session)) {}
    // From any thread; nothing once the server has ended (the connection is gone with it).
    bool Send(std::string text) override {
      auto s = session_.lock();
      if (!s || s->closed_) return false;
      // The queue is touched on the loop, not on the caller's thread. The result tells whether the
      // post was taken, not whether the text was sent: Queue drops it if the session has ended
      // meanwhile.
      return s->loop_->Post([s, text = std::move(text)]() mutable { s->Queue(std::move(text)); });
    }
    void Close() override {
      auto s = session_.lock();
      if (!s || s->closed_) return;
      s->loop_->Post([s] { s->CloseNow(); });
    }
    bool Closed() const override {
      auto s = session_.lock();
      return !s || s->closed_;
    }

   private:
    std::weak_ptr<WsSession> session_;
  };

  void Read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->End();
      std::string message = beast::buffers_to_string(self->buffer_.data());
      // Without this the next message would be appended to the one just read.
      self->buffer_.consume(self->buffer_.size());
      auto handle = self->handle_;
      // One message at a time: the next read starts when this one has been handled.
      bool queued =
          self->core_.pool->TrySubmit([self, handle, message = std::move(message)]() mutable {
            if (self->handlers_.on_message) self->handlers_.on_message(*handle, std::move(message));
            net::post(self->ws_.get_executor(), [self] { self->Read(); });
          });
      if (!queued) self->End();
    });
  }

  void Queue(std::string text) {
    if (closed_) return;
    out_.push_back(std::move(text));
    // The stream allows one write at a time. If "a" and then "b" are queued, "a" starts a write,
    // "b" only waits, and the completion of "a" pops it and flushes "b".
    if (!writing_) Flush();
  }

  void Flush() {
    if (out_.empty()) {
      // A close asked for during a write happens here, once the queue has drained.
      if (close_requested_) CloseNow();
      return;
    }
    writing_ = true;
    ws_.text(true);
    // The buffer refers to the string in the queue, so it is popped only on completion; push_back
    // on a deque leaves references to its elements valid.
    ws_.async_write(net::buffer(out_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) {
                      self->writing_ = false;
                      if (ec) return self->End();
                      self->out_.pop_front();
                      self->Flush();
                    });
  }

  void CloseNow() {
    if (closed_) return;
    if (writing_) {
      close_requested_ = true;
      return;
    }
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code) { self->End(); });
  }

  void End() {
    // A failed read and a failed write may both arrive here; the exchange lets just the first go
    // on, so on_close runs at most once. It also runs when the accept failed and on_open never
    // did.
    if (ended_.exchange(true)) return;
    closed_ = true;
    out_.clear();
    if (handlers_.on_close) {
      auto on_close = handlers_.on_close;
      // If the pool refuses the task, on_close runs on the current thread rather than being lost.
      if (!core_.pool->TrySubmit(on_close)) on_close();
    }
  }

  Core& core_;
  // Kept until the stream has gone: the stream's socket belongs to the loop's services.
  std::shared_ptr<EventLoop> loop_;
  // Declared after loop_ and therefore destroyed before it.
  websocket::stream<Stream> ws_;
  WebSocketHandlers handlers_;
  BeastRequest request_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Handle> handle_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool close_requested_ = false;
  // Atomic because handles read it from other threads.
  std::atomic<bool> closed_{false};
  std::atomic<bool> ended_{false};
};

}  // namespace

void StartWebSocket(Core& core, std::shared_ptr<EventLoop> loop, PlainStream stream,
                    const Request& request, WebSocketHandlers handlers) {
  // The websocket reads through the socket's own operations: its frames are no requests.
  std::make_shared<WsSession<PlainStream::Socket>>(core, std::move(loop),
                                                      std::move(stream).TakeSocket(),
                                                      std::move(handlers))
      ->Start(ToBeast(request));
}

void StartWebSocket(Core& core, std::shared_ptr<EventLoop> loop, TlsStream stream,
                    const Request& request, WebSocketHandlers handlers) {
  // The TLS stream is handed over whole, as the frames still have to be encrypted. The request is
  // copied before this returns, and the pending accept then keeps the session alive.
  std::make_shared<WsSession<TlsStream>>(core, std::move(loop), std::move(stream),
                                         std::move(handlers))
      ->Start(ToBeast(request));
}

}  // namespace orv::platform::http::detail
