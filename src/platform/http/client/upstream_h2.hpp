#pragma once
// Internal to platform/http: HTTP/2 for the upstream client. A TLS connection whose handshake
// agreed on "h2" (offered with "http/1.1" when UpstreamTls::offer_http2 is set, the upstream
// choosing) becomes an H2Session: one nghttp2 client session driven by the event loop of the
// client's I/O thread, carrying each request as a stream, many at once. No thread per stream:
// the session reads and writes its connection like any other.
//
// The exchange stays the caller's handle: it offers itself to the client's H2Pools, which
// either opens a stream for it on a session of its upstream, keeps it waiting while the first
// connection to that upstream is being dialled (so that requests that come together share the
// connection instead of each dialling its own), or lets it go on by HTTP/1.1's way. A stream
// tells its exchange (an H2StreamUser) what becomes of the request.
//
// Flow control both ways: a request body is sent as the upstream's windows allow, and
// H2BodyDrained tells when what was fed has gone out; an answer body is acknowledged to the
// upstream only as the receiver takes it, so a paused receiver holds the stream's window (and
// no more) of unread bytes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/client/upstream_client.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::platform::http::detail {

struct UpstreamConnection;
class H2Session;

// What an HTTP/2 stream tells the exchange it carries, and what the pools ask of it, on the
// loop's thread.
class H2StreamUser {
 public:
  virtual ~H2StreamUser() = default;
  virtual const UpstreamRequest& H2Request() const = 0;
  // The pools found a session for the request: the exchange opens its stream there.
  virtual void H2Carry(const std::shared_ptr<H2Session>& session) = 0;
  // No HTTP/2 session for the request after all (the upstream chose HTTP/1.1, or the dial it
  // waited for failed): it goes on by itself.
  virtual void H2GoOn() = 0;
  virtual void H2Informational(const UpstreamHead& head) = 0;
  virtual void H2Head(UpstreamHead head) = 0;
  // False: nothing more until the stream's ResumeBody.
  virtual bool H2Body(std::string_view piece) = 0;
  virtual void H2End(Headers trailers) = 0;
  // `unprocessed`: the upstream surely did not act on the request (a stream it refused, one
  // beyond its GOAWAY, one never sent), so it may be sent again.
  virtual void H2Failed(UpstreamFailure failure, std::string what, bool unprocessed) = 0;
  virtual void H2BodyDrained() = 0;
  // The whole request, its body included, has been sent.
  virtual void H2RequestSent() = 0;
};

// One request on a session: the exchange's handle.
class H2Stream {
 public:
  virtual ~H2Stream() = default;
  virtual void WriteBody(std::string piece) = 0;
  virtual void EndBody(Headers trailers) = 0;
  virtual void ResumeBody() = 0;
  // Resets the stream; its user is told nothing more.
  virtual void Cancel() = 0;
};

struct H2Options {
  std::chrono::milliseconds idle_timeout{90'000};
  std::size_t read_size = 32 * 1024;
};

class H2Session : public std::enable_shared_from_this<H2Session> {
 public:
  // Takes `connection`, whose TLS handshake agreed on "h2", and begins the session (its
  // settings go out, its read starts).
  static std::shared_ptr<H2Session> Start(boost::asio::io_context& context,
                                          std::shared_ptr<UpstreamConnection> connection,
                                          const H2Options& options);
  virtual ~H2Session() = default;
  // Whether it takes new streams (not going away, not closed).
  virtual bool Open() const = 0;
  // Opens a stream for `user`'s request.
  virtual std::shared_ptr<H2Stream> Carry(std::shared_ptr<H2StreamUser> user) = 0;
  // Closes the connection at once; the users of its streams are told nothing.
  virtual void Close() = 0;
  virtual std::size_t Streams() const = 0;
  // Whether it has as many streams open as the upstream allows at once (its
  // SETTINGS_MAX_CONCURRENT_STREAMS): more would wait for one of them to end.
  virtual bool Full() const = 0;
};

// The sessions of one client, by the pool key of their upstream.
class H2Pools {
 public:
  H2Pools(boost::asio::io_context& context, H2Options options)
      : context_(context), options_(options) {}

  enum class Offered {
    kCarried,   // a stream of an open session carries it (H2Carry has been called)
    kWaiting,   // a dial to the upstream is under way: H2Carry or H2GoOn follows
    // No session, or all are full: the exchange dials, offering h2, and reports with Agreed
    // or Declined.
    kDialHere,
    kHttp1,     // the upstream chose HTTP/1.1 lately: the exchange goes HTTP/1.1's way
  };
  Offered Offer(const std::string& key, const std::shared_ptr<H2StreamUser>& user);
  // A dial to `key` agreed on h2 over `connection`: a session takes it and carries `user`'s
  // request and those waiting for the dial.
  void Agreed(const std::string& key, std::shared_ptr<UpstreamConnection> connection,
              const std::shared_ptr<H2StreamUser>& user);
  // The dial to `key` that others wait for chose HTTP/1.1 (`http1`) or failed: they go on by
  // themselves.
  void Declined(const std::string& key, bool http1);
  // Closes every session (the client ends).
  void CloseAll();
  std::size_t Sessions() const;

 private:
  struct Entry {
    std::vector<std::shared_ptr<H2Session>> sessions;
    bool dialling = false;
    std::vector<std::shared_ptr<H2StreamUser>> waiting;
    std::chrono::steady_clock::time_point http1_until{};
  };
  void DropEmpty();

  boost::asio::io_context& context_;
  const H2Options options_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orv::platform::http::detail
