#pragma once
// An HTTP/1.1 client for forwarding requests to upstream servers, driven by the event loop of
// one I/O thread instead of a blocked thread (as redis::PipelinedConnection is): one client per
// I/O thread, each with its own pools of kept-alive connections per upstream.
//
//   UpstreamClient client(io_context, {});                        // opens nothing yet
//   UpstreamRequest request;                                      // host, port, method, target...
//   auto exchange = client.Send(std::move(request), receiver);    // on the loop's thread
//   exchange.WriteBody(piece); ...; exchange.EndBody();           // a streamed request body
//   ... receiver->OnHead(head), OnBody(piece)..., then OnEnd(trailers) or OnError(error)
//
// The answer streams: each piece of its body is handed to the receiver as it is read, and a
// receiver that returns false from OnBody is given nothing more (and nothing more is read from
// the upstream) until it calls ResumeBody, so an answer of any size passes through in bounded
// memory. A streamed request body is written as it is fed; OnBodyDrained tells when what was fed
// has gone out, so a feeder can wait for it before it reads more.
//
// The framing of the request follows the body actually sent: Content-Length for a whole body
// or a streamed body of known length, chunked otherwise; whatever "Content-Length" and
// "Transfer-Encoding" the given headers hold are dropped. Every other header is sent as given
// ("Host" is added from the request's host when absent): removing hop-by-hop headers is the
// caller's business.
//
// Everything but construction, destruction and Post runs on the thread that runs the context;
// the receiver is called on it too, never from within Send, WriteBody, EndBody, ResumeBody or
// Cancel. A server's handler finds the client of the I/O thread that read a request with
// ThreadUpstreamClient(*request.io_context), on that thread: the request is then read,
// forwarded and answered without leaving it, and the connections its client keeps alive serve
// the later requests of every connection on that thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/client/dns_cache.hpp"
#include "platform/http/message/message.hpp"
#include "platform/http/message/raw_connection.hpp"
#include "platform/http/tls/tls.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::platform::http {

// TLS to an upstream. Chosen per request, hence per connection: connections are pooled apart
// by these settings, so two requests with different client certificates never share one.
struct UpstreamTls {
  // Sent in the handshake (SNI) and the name the certificate must be valid for; empty: the
  // dialled host.
  std::string server_name;
  // Checks the upstream's chain against the trusted roots and its names against server_name.
  bool verify_peer = true;
  // Also requires the leaf's subject common name to equal server_name (not only a subject
  // alternative name), as some upstreams are pinned by it.
  bool check_common_name = false;
  // Trusted roots in a PEM file; empty: the system's.
  std::string ca_file;
  // Presented when the upstream asks for a client certificate; empty: none.
  KeyPair client_certificate;
  std::uint16_t min_version = 0;  // 769 TLS 1.0 ... 772 TLS 1.3; 0: library default
  // Suites offered up to TLS 1.2, by registry code; empty (or none known): library default.
  std::vector<std::uint16_t> cipher_suites;
  // Public-key pins: lower-case hex SHA-256 of a certificate's public key (PKIX DER). When
  // set, some certificate the upstream presents must carry one of them, or the dial fails
  // with "https://<pin_host> certificate public key pinning error. Public keys do not match."
  std::vector<std::string> pinned_public_keys;
  std::string pin_host;  // the host the pinning error names; empty: the dialled host
  // Offers HTTP/2 ("h2") beside HTTP/1.1 in the handshake, the upstream choosing. A connection
  // that agreed on h2 carries many requests at once, each a stream; requests to the upstream
  // that come while its first connection is being dialled wait for it. A request that asks
  // for a protocol switch (an "Upgrade" field) keeps to HTTP/1.1.
  bool offer_http2 = false;
};

// A forward proxy between this client and the upstream: a plain upstream gets the request in
// absolute form ("GET http://host:port/path"), a TLS upstream is reached through a CONNECT
// tunnel.
struct UpstreamProxy {
  std::string host;
  int port = 0;
  std::string authorization;  // the "Proxy-Authorization" value; empty: none
};

struct UpstreamRequest {
  std::string host;  // name or address of the upstream
  int port = 80;
  std::optional<UpstreamTls> tls;      // set: https
  std::optional<UpstreamProxy> proxy;  // set: through a forward proxy
  // Names dialled are looked up here first and kept here once resolved; null: resolved on
  // every dial.
  std::shared_ptr<DnsCache> dns_cache;
  std::string method = "GET";
  std::string target = "/";  // origin form: the path and query as they are to be sent
  Headers headers;
  // The body: whole in `body` (empty: none), or, with `streamed_body`, fed through the
  // exchange (WriteBody, EndBody), sent with Content-Length when `body_length` is known and
  // chunked otherwise.
  std::string body;
  bool streamed_body = false;
  std::optional<std::uint64_t> body_length;
  // Time to resolve, connect, pass the proxy and finish the TLS handshake.
  std::chrono::milliseconds dial_timeout{30'000};
  // Time from the end of the request's write to the answer's head; 0: no limit.
  std::chrono::milliseconds header_timeout{0};
};

// The head of an answer.
struct UpstreamHead {
  int status = 0;
  std::string reason;
  int version = 11;  // 10, 11, or 20 for an answer that came over HTTP/2
  Headers headers;
};

// Why an exchange failed: closed, for callers that answer each differently.
enum class UpstreamFailure {
  kLookup,         // the host name did not resolve ("no such host")
  kDial,           // no connection (refused, unreachable, dial time limit)
  kTls,            // the TLS handshake or the certificate check failed
  kProxy,          // the forward proxy refused the CONNECT
  kHeaderTimeout,  // no answer head within header_timeout
  kConnection,     // the connection broke or closed before the answer was whole
  kProtocol,       // the upstream sent something that is not an HTTP/1.1 answer
  kRequest,        // the request cannot be sent as given (bad host, body fed wrongly)
  kCanceled,       // Cancel was called
};

struct UpstreamError {
  UpstreamFailure failure;
  std::string message;  // for logs: "upstream HOST:PORT: what happened"
};

// The raw connection after a 101 answer: bytes both ways, until either side closes. On the
// client's loop thread only.
class UpstreamTunnel {
 public:
  // Bytes from the upstream (false pauses until ResumeReading); its close or break, once;
  // the end of what Write queued.
  using Handlers = RawHandlers;

  UpstreamTunnel() = default;
  // Begins reading; bytes the upstream sent right after its 101 head come first.
  void Start(Handlers handlers);
  // Queues bytes for the upstream; false once closed.
  bool Write(std::string data);
  void ResumeReading();
  // Closes the connection; on_close is not called after this.
  void Close();
  bool Valid() const { return static_cast<bool>(impl_); }
  // The event loop the tunnel belongs to (its client's); null for an empty tunnel.
  boost::asio::io_context* Loop() const;

  struct Impl;
  explicit UpstreamTunnel(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// Joins an upstream's switched connection and the client's, on the thread both belong to:
// bytes go each way as they come, a side read no further while what it sent the other waits
// to be written, until either side closes; then both are closed.
void PumpBothWays(UpstreamTunnel upstream, std::shared_ptr<RawConnection> client);

// Told what becomes of one request.
class UpstreamReceiver {
 public:
  virtual ~UpstreamReceiver() = default;
  // A 1xx answer other than 101 (100 Continue, 103 Early Hints), as it comes.
  virtual void OnInformational(const UpstreamHead& head) { (void)head; }
  // The final answer's head. A 101 answer to a request that asked for an upgrade goes to
  // OnUpgraded instead.
  virtual void OnHead(UpstreamHead head) = 0;
  // Whether OnHead and OnUpgraded read the head's fields only until they return: their text
  // is then left in the connection's read buffer, uncopied. Otherwise the head owns copies.
  virtual bool ReadsHeadInPlace() const { return false; }
  // A piece of the body, valid until return. False: nothing more until ResumeBody.
  virtual bool OnBody(std::string_view piece) = 0;
  // The answer is whole; its trailers (none without a chunked body that had some).
  virtual void OnEnd(Headers trailers) = 0;
  // The exchange failed, before or after the head; nothing follows.
  virtual void OnError(UpstreamError error) = 0;
  // A streamed request body: everything fed so far has been written.
  virtual void OnBodyDrained() {}
  // A 101 answer: the connection is the caller's from now on, never pooled. Unless taken
  // over here, the tunnel is closed.
  virtual void OnUpgraded(UpstreamHead head, UpstreamTunnel tunnel) {
    (void)head;
    tunnel.Close();
  }
};

// The caller's handle of one request in flight. Copies refer to the same exchange; an empty
// handle (default-made) does nothing.
class UpstreamExchange {
 public:
  UpstreamExchange() = default;
  // Queues a piece of a streamed request body; false once the exchange has ended or the body
  // was ended.
  bool WriteBody(std::string piece);
  // Ends a streamed request body, with trailers when it is chunked.
  void EndBody(Headers trailers = {});
  // Goes on with an answer body paused by OnBody.
  void ResumeBody();
  // Ends the exchange at once: its connection is closed, never pooled, and the receiver is
  // told kCanceled (unless the answer was already whole or failed).
  void Cancel();

  struct Impl;
  explicit UpstreamExchange(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

struct UpstreamClientOptions {
  // Kept-alive connections waiting for the next request, per upstream and in all: as many as
  // a busy loop has requests in flight to one upstream, or each request beyond them dials anew.
  std::size_t max_idle_per_host = 512;
  std::size_t max_idle = 1024;
  // An idle connection older than this is closed.
  std::chrono::milliseconds idle_timeout{90'000};
  // Bytes of an answer read from the socket at a time.
  std::size_t read_size = 32 * 1024;
  // Answer heads larger than this fail with kProtocol.
  std::size_t max_head_bytes = 1 << 20;
  // For an exchange without a header_timeout of its own: the most time from the request's
  // write to the answer's head (kHeaderTimeout beyond it), checked about once a second by one
  // timer of the client's rather than one per exchange. 0: no limit.
  std::chrono::milliseconds head_wait_limit{0};
};

class UpstreamClient {
 public:
  UpstreamClient(boost::asio::io_context& context, UpstreamClientOptions options = {});
  // Closes every connection; exchanges still under way are let go without their receivers
  // being called (the loop may have stopped).
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Sends the request on a kept-alive connection to its upstream, or on a new one. The
  // receiver is kept until the exchange ends. A request sent on a kept-alive connection that
  // the upstream had closed meanwhile is sent again on a new one when nothing of its answer
  // came and its body is whole.
  UpstreamExchange Send(UpstreamRequest&& request, std::shared_ptr<UpstreamReceiver> receiver);
  // The same for a copy of `request`.
  UpstreamExchange Send(const UpstreamRequest& request, std::shared_ptr<UpstreamReceiver> receiver) {
    return Send(UpstreamRequest(request), std::move(receiver));
  }
  // Runs `work` on the client's loop thread. Safe from any thread.
  void Post(std::function<void()> work);
  // Headers cleared but with the room an earlier request's headers had, given back when its
  // exchange ended on the loop's thread: a request built in them takes no memory of its own
  // for its fields. Empty headers when none is kept. On the loop's thread only.
  Headers SpareHeaders();
  // Gives headers a receiver is done with (an answer head's) back for SpareHeaders and for the
  // heads of later answers. Dropped when called off the loop's thread.
  void KeepSpareHeaders(Headers headers);
  // Connections kept idle now, over all upstreams (tests).
  std::size_t Idle() const;
  // Connections dialled so far (tests).
  std::size_t Dialled() const;

 struct Impl;

 private:
  friend UpstreamClient& ThreadUpstreamClient(boost::asio::io_context& loop,
                                              const UpstreamClientOptions& options);
  std::shared_ptr<Impl> impl_;
};

// The client of the event loop run by the calling thread, made with `options` at the first
// call and closed when the thread ends: one client, with its pools, per I/O thread of a
// server. Call only on the thread that runs `loop`, a thread that runs no other loop and ends
// before its loop is destroyed (as a server's I/O threads do).
UpstreamClient& ThreadUpstreamClient(boost::asio::io_context& loop,
                                     const UpstreamClientOptions& options = {});

}  // namespace orv::platform::http
