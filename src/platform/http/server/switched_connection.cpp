// The client's connection after a protocol switch, as raw bytes both ways.
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <vector>

#include "platform/http/server/server_detail.hpp"

namespace orv::platform::http::detail {

namespace {

// Watched by its loop's deadlines for the server's end only (it sets none of its own): a
// connection its taker keeps past the server ends with it.
template <class Stream>
class SwitchedConnection final : public RawConnection,
                                 public Deadlines::Watched,
                                 public std::enable_shared_from_this<SwitchedConnection<Stream>> {
 public:
  SwitchedConnection(std::shared_ptr<EventLoop> loop, Stream stream, std::string early)
      : loop_(std::move(loop)), stream_(std::move(stream)), early_(std::move(early)) {}
  ~SwitchedConnection() override { CloseStream(); }

  // Nothing is read before this call, so the early bytes wait in early_ until there are handlers
  // for them. Only the first call counts. The pump is posted, so on_data does not run inside Start
  // itself.
  void Start(RawHandlers handlers) override {
    if (started_ || closed_) return;
    started_ = true;
    handlers_ = std::move(handlers);
    Post([](SwitchedConnection& self) { self.Pump(); });
  }

  // True means queued, not sent: out_ has no limit here, and on_drained tells when it has emptied.
  // Empty data is accepted but queues nothing, so by itself it brings no on_drained.
  bool Write(std::string data) override {
    if (closed_) return false;
    if (data.empty()) return true;
    out_.push_back(std::move(data));
    Flush();
    return true;
  }

  void ResumeReading() override {
    if (closed_ || !paused_) return;
    paused_ = false;
    Post([](SwitchedConnection& self) { self.Pump(); });
  }

  // Unlike Ended, this drops the handlers without calling on_close; Expire takes this way too.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    handlers_ = {};
    out_.clear();
    CloseStream();
  }

 private:
  void Expire() override { Close(); }

  template <class Step>
  void Post(Step step) {
    // The posted step keeps the connection alive until it has run. shared_from_this needs an
    // object already owned by a shared_ptr, as Hand makes it.
    net::post(stream_.get_executor(), [self = this->shared_from_this(), step] { step(*self); });
  }

  // Hands on the early bytes, then reads on.
  void Pump() {
    // The reading_ check keeps to one read at a time, as in_ is the only buffer to read into.
    if (closed_ || paused_ || reading_) return;
    if (!early_.empty()) {
      // Taken out of early_ before the handler runs, so a Pump after a pause goes on to Read and
      // does not hand the same bytes over twice.
      const std::string early = std::move(early_);
      early_.clear();
      if (handlers_.on_data && !handlers_.on_data(early)) paused_ = true;
      if (closed_ || paused_) return;
    }
    Read();
  }

  void Read() {
    reading_ = true;
    auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t got) {
      self->reading_ = false;
      if (self->closed_) return;
      // Bytes are handed on before ec is looked at, so any that came with an error are not lost.
      // The view points into in_, which the next read overwrites, so a handler must copy what it
      // wants to keep.
      if (got > 0 && self->handlers_.on_data &&
          !self->handlers_.on_data(std::string_view(self->in_.data(), got))) {
        self->paused_ = true;
      }
      if (self->closed_) return;
      if (ec) {
        // A peer that simply closes, even over TLS without the closing message, counts as a normal
        // end and on_close gets no reason; other errors pass on their text.
        const bool clean = ec == net::error::eof || ec == net::ssl::error::stream_truncated;
        return self->Ended(clean ? std::nullopt : std::optional<std::string>(ec.message()));
      }
      if (!self->paused_) self->Read();
    };
    // A plain socket's own read tries the socket first (see the session's body reads).
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      static_cast<PlainStream::Socket&>(stream_).async_read_some(net::buffer(in_), done);
    } else {
      stream_.async_read_some(net::buffer(in_), done);
    }
  }

  void Flush() {
    if (writing_ || closed_ || out_.empty()) return;
    writing_ = true;
    // Up to 16 strings go out in one gathered write: with 20 queued, 16 go first, then 4. The
    // count is stored because Write may append meanwhile; appending to a deque leaves the strings
    // being sent where they are.
    in_flight_ = std::min<std::size_t>(out_.size(), 16);
    std::vector<net::const_buffer> buffers;
    for (std::size_t i = 0; i < in_flight_; ++i) buffers.push_back(net::buffer(out_[i]));
    net::async_write(stream_, buffers,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (self->closed_) return;
                       if (ec) return self->Ended(ec.message());
                       self->out_.erase(self->out_.begin(),
                                        self->out_.begin() +
                                            static_cast<std::ptrdiff_t>(self->in_flight_));
                       if (!self->out_.empty()) return self->Flush();
                       if (self->handlers_.on_drained) self->handlers_.on_drained();
                     });
  }

  void Ended(std::optional<std::string> why) {
    if (closed_) return;
    closed_ = true;
    // Moved out before the handlers are dropped and called last, when closed_ is already set, so a
    // Close or Write from inside it returns at once.
    auto on_close = std::move(handlers_.on_close);
    handlers_ = {};
    out_.clear();
    CloseStream();
    if (on_close) on_close(std::move(why));
  }

  void CloseStream() {
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      stream_.close(ignored);
    } else {
      // Closes the socket beneath TLS directly, without a TLS shutdown exchange.
      stream_.next_layer().close(ignored);
    }
  }

  // Kept until the stream has gone: the stream's socket belongs to the loop's services.
  std::shared_ptr<EventLoop> loop_;
  Stream stream_;
  std::string early_;
  RawHandlers handlers_;
  std::array<char, 16384> in_{};
  std::deque<std::string> out_;
  std::size_t in_flight_ = 0;
  bool started_ = false;
  bool reading_ = false;
  bool paused_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

template <class Stream>
void Hand(std::shared_ptr<EventLoop> loop, Deadlines& deadlines, Stream stream, std::string early,
          std::function<void(std::shared_ptr<RawConnection>)> take) {
  auto connection = std::make_shared<SwitchedConnection<Stream>>(std::move(loop), std::move(stream),
                                                                 std::move(early));
  // Watched first, since the next line gives this pointer away.
  deadlines.Watch(connection);
  take(std::move(connection));
}

}  // namespace

void StartRawConnection(std::shared_ptr<EventLoop> loop, Deadlines& deadlines, PlainStream stream,
                        std::string early,
                        std::function<void(std::shared_ptr<RawConnection>)> take) {
  Hand(std::move(loop), deadlines, std::move(stream), std::move(early), std::move(take));
}

void StartRawConnection(std::shared_ptr<EventLoop> loop, Deadlines& deadlines, TlsStream stream,
                        std::string early,
                        std::function<void(std::shared_ptr<RawConnection>)> take) {
  Hand(std::move(loop), deadlines, std::move(stream), std::move(early), std::move(take));
}

}  // namespace orv::platform::http::detail
