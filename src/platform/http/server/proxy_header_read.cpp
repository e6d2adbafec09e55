// Taking the PROXY protocol header off a connection just accepted (session.hpp).
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>

#include "platform/http/server/session.hpp"
#include "platform/sockets/proxy_header.hpp"

namespace orv::platform::http::detail {
namespace {

// How long to wait before looking again at a header that has come in part.
constexpr std::chrono::milliseconds kPartRetry{5};

class ProxyHeaderRead : public std::enable_shared_from_this<ProxyHeaderRead> {
 public:
  ProxyHeaderRead(PlainStream stream, std::chrono::seconds limit,
                  std::function<void(PlainStream, std::string)> then)
      : stream_(std::move(stream)),
        timer_(stream_.get_executor()),
        give_up_(std::chrono::steady_clock::now() + limit),
        then_(std::move(then)) {}

  void Look() {
    if (std::chrono::steady_clock::now() >= give_up_) return Close();
    timer_.expires_at(give_up_);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (!ec && self) self->Close();
    });
    stream_.async_peek([self = shared_from_this()](beast::error_code ec) {
      self->timer_.cancel();
      if (ec || !self->stream_.is_open()) return self->Close();
      self->Peeked();
    });
  }

 private:
  void Peeked() {
    char bytes[sockets::kMaxProxyHeader];
    const int fd = stream_.native_handle();
    ssize_t got;
    do {
      got = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return Close();
    auto parsed = sockets::ParseProxyHeader(std::string_view(bytes, static_cast<std::size_t>(got)));
    if (!parsed) return Close();
    if (!parsed->has_value()) {
      if (static_cast<std::size_t>(got) >= sizeof bytes) return Close();
      // The rest of the header is on its way: look again shortly.
      timer_.expires_after(kPartRetry);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->Look();
      });
      return;
    }
    // The header's bytes are there: take exactly those, leaving the connection's own.
    const std::size_t length = (*parsed)->length;
    ssize_t taken;
    do {
      taken = ::recv(fd, bytes, length, MSG_DONTWAIT);
    } while (taken < 0 && errno == EINTR);
    if (taken != static_cast<ssize_t>(length)) return Close();
    then_(std::move(stream_), std::move((*parsed)->source));
  }

  void Close() {
    beast::error_code ignored;
    stream_.close(ignored);
  }

  PlainStream stream_;
  net::steady_timer timer_;
  std::chrono::steady_clock::time_point give_up_;
  std::function<void(PlainStream, std::string)> then_;
};

}  // namespace

void ReadProxyHeader(PlainStream stream, std::chrono::seconds limit,
                     std::function<void(PlainStream, std::string source)> then) {
  std::make_shared<ProxyHeaderRead>(std::move(stream), limit, std::move(then))->Look();
}

}  // namespace orv::platform::http::detail
