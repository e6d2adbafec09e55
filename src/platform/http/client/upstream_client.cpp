#include "platform/http/client/upstream_client.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/http/tls/alpn.hpp"
#include "platform/http/tls/cipher_list.hpp"
#include "platform/http/client/client_tls.hpp"
#include "platform/http/message/recycled.hpp"
#include "platform/http/tls/tls_context.hpp"
#include "platform/http/client/upstream_connection.hpp"
#include "platform/http/client/upstream_h2.hpp"
#include "platform/http/client/upstream_request_head.hpp"
#include "platform/http/client/upstream_response_parser.hpp"
#include "platform/http/client/upstream_tunnel_impl.hpp"
#include "platform/sockets/send_now.hpp"

namespace orv::platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using detail::UpstreamConnection;
using detail::UpstreamResponseParser;
using IdleList = std::vector<std::shared_ptr<UpstreamConnection>>;

namespace {

UpstreamError MakeFailure(UpstreamFailure failure, const UpstreamRequest& request,
                          std::string_view what) {
  return UpstreamError{failure, "upstream " + request.host + ":" + std::to_string(request.port) +
                                    ": " + std::string(what)};
}

std::string Millis(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// The pool a request's connection comes from: the upstream, how it is reached and its TLS
// settings (the client certificate by its fingerprint). Written into `key`, replacing its text.
void WritePoolKey(std::string& key, const UpstreamRequest& request) {
  const auto number = [&key](auto value) {
    char digits[24];
    key.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  key.assign(request.tls ? "https://" : "http://");
  key.append(request.host).push_back(':');
  number(request.port);
  if (request.proxy) {
    key.append("|proxy ").append(request.proxy->host).push_back(':');
    number(request.proxy->port);
    key.append(" ").append(request.proxy->authorization);
  }
  if (request.tls) {
    const UpstreamTls& tls = *request.tls;
    key.append("|tls ").append(tls.server_name).append("|");
    key.append(tls.verify_peer ? "v" : "-").append(tls.check_common_name ? "c" : "-");
    key.append("|").append(tls.ca_file).append("|");
    number(tls.min_version);
    if (tls.offer_http2) key.append("|h2");
    for (std::uint16_t code : tls.cipher_suites) {
      key.push_back(',');
      number(code);
    }
    for (const auto& pin : tls.pinned_public_keys) key.append("|p").append(pin);
    // By content: a pair loaded where a freed one was must not find that one's connections.
    key.append("|").append(tls.client_certificate.Fingerprint());
  }
}

// At most this many pool keys are kept for reuse by one client; a key met beyond them (client
// certificates replaced again and again, say) is an exchange's own.
constexpr std::size_t kMostKeptPoolKeys = 1024;

std::string TlsFailureText(SSL* ssl, const error_code& ec) {
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    return std::string("certificate check failed: ") + X509_verify_cert_error_string(verified);
  }
  return "handshake: " + ec.message();
}

// Whether a certificate the peer presented has a public key among `pins`.
bool PinnedKeyPresented(SSL* ssl, const std::vector<std::string>& pins) {
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);  // the leaf first, on a client
  const int count = chain ? sk_X509_num(chain) : 0;
  for (int i = 0; i < count; ++i) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(sk_X509_value(chain, i)), &der);
    if (length <= 0) continue;  // a key that cannot be encoded is skipped
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    const bool hashed = EVP_Digest(der, static_cast<std::size_t>(length), digest, &digest_length,
                                   EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!hashed) continue;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int b = 0; b < digest_length; ++b) {
      hex.push_back(kHex[digest[b] >> 4]);
      hex.push_back(kHex[digest[b] & 0xf]);
    }
    if (std::find(pins.begin(), pins.end(), hex) != pins.end()) return true;
  }
  return false;
}

// The subject common name of the certificate the server presented; empty without one.
std::string PeerCommonName(SSL* ssl) {
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (peer == nullptr) return {};
  char name[256] = {};
  const int got = X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name,
                                            sizeof name);
  X509_free(peer);
  return got > 0 ? std::string(name, static_cast<std::size_t>(got)) : std::string();
}

void ArmRead(const std::shared_ptr<UpstreamConnection>& connection, std::size_t max_head_bytes);

}  // namespace

// ---------------------------------------------------------------------------------------------
// The client: pools of idle connections and the TLS contexts.

struct UpstreamClient::Impl : std::enable_shared_from_this<UpstreamClient::Impl> {
  Impl(asio::io_context& context, UpstreamClientOptions options)
      : context(context), options(options), sweep(context), head_watch(context) {}

  asio::io_context& context;
  const UpstreamClientOptions options;
  // The idle connections of each key met so far, up to kMostKeptPoolKeys keys: kept for the
  // client's life, so that an exchange and its connection find theirs without looking the key
  // up again. Those of keys met beyond them, dropped once empty.
  std::unordered_map<std::string, IdleList> kept_pools;
  std::unordered_map<std::string, IdleList> other_pools;
  std::size_t idle_count = 0;
  std::size_t dialled = 0;
  asio::steady_timer sweep;
  bool sweeping = false;
  // The check of exchanges waiting for a head longer than options.head_wait_limit, armed
  // while any waits: it counts its seconds in head_tick, which exchanges read for their due
  // tick instead of the clock.
  asio::steady_timer head_watch;
  bool watching_heads = false;
  std::uint64_t head_tick = 0;
  bool ending = false;
  std::map<std::string, std::shared_ptr<asio::ssl::context>> tls_contexts;
  std::string key_scratch;
  // Headers of ended exchanges, cleared, for the next requests to be built in (SpareHeaders).
  std::vector<Headers> spare_headers;
  // The HTTP/2 sessions, made when a request first offers h2.
  std::unique_ptr<detail::H2Pools> h2_pools;
  detail::H2Pools& H2() {
    if (!h2_pools) {
      h2_pools = std::make_unique<detail::H2Pools>(
          context, detail::H2Options{options.idle_timeout, options.read_size});
    }
    return *h2_pools;
  }

  // Keeps the headers of an exchange that has ended, when it ended on the loop's thread (the
  // only one that touches the spares) and fewer than a busy loop's requests in flight are kept.
  void KeepSpare(Headers& headers) {
    constexpr std::size_t kMostSpareHeaders = 256;
    if (spare_headers.size() >= kMostSpareHeaders ||
        !context.get_executor().running_in_this_thread()) {
      return;
    }
    headers.Clear();
    spare_headers.push_back(std::move(headers));
  }

  // The kept pool of `request`'s key (`key` then refers to the kept text of that key), else
  // null with the key written into `own` (past the limit: `key` then refers to `own`).
  IdleList* KeptPoolOf(const UpstreamRequest& request, const std::string*& key, std::string& own) {
    WritePoolKey(key_scratch, request);
    auto found = kept_pools.find(key_scratch);
    if (found == kept_pools.end()) {
      if (kept_pools.size() >= kMostKeptPoolKeys) {
        own = key_scratch;
        key = &own;
        return nullptr;
      }
      found = kept_pools.emplace(key_scratch, IdleList()).first;
    }
    key = &found->first;
    return &found->second;
  }
  // The exchanges in flight, linked through themselves (joining and leaving allocate
  // nothing). A handle may be let go on any thread, and the last one takes its exchange with
  // it: the list is shared with those threads.
  std::mutex live_mu;
  UpstreamExchange::Impl* live = nullptr;

  // `pool`: the kept pool of `key`, or null.
  std::shared_ptr<UpstreamConnection> TakeIdle(IdleList* pool, const std::string& key) {
    if (pool == nullptr) {
      auto found = other_pools.find(key);
      if (found == other_pools.end()) return nullptr;
      pool = &found->second;
    }
    // An emptied list stays, with its room, for the connection's return (the sweep drops
    // lists of other keys left empty).
    while (!pool->empty()) {
      auto connection = std::move(pool->back());
      pool->pop_back();
      --idle_count;
      connection->pooled = false;
      // Its read stays under way: the exchange that takes it is told what that read brings.
      if (QuietWhileIdle(*connection)) return connection;
      connection->Close();
    }
    return nullptr;
  }

  // Whether no bytes came on an idle connection that its read has not seen yet: bytes nobody
  // asked for, which the next request would take for its answer. The event loop may not have
  // looked at the socket since they came, so the kernel is asked. (A close is not counted: the
  // exchange finds it and sends again, as for a close that comes while its request is written.)
  //
  // Bytes the read has taken already are not in the kernel any more: a read that succeeds when
  // started (the connection pooled while they waited) has its completion queued, and that
  // completion, run after the take, would hand them to the exchange as its answer. The note
  // the read itself leaves when it ends (read_done; for TLS, that of the read of the socket
  // beneath) tells those connections apart at the take, before any request is written on them
  // (an end of the stream already read is then counted too). It costs a store per read; a
  // marker posted at each take, which the loop would run after the completions queued before
  // it, would cost a handler per request, and a read that leaves the bytes in the socket, a
  // second system call for every answer.
  static bool QuietWhileIdle(UpstreamConnection& connection) {
    if (connection.read_done) return false;
    int waiting = 0;
    return ::ioctl(connection.Lowest().native_handle(), FIONREAD, &waiting) == 0 && waiting == 0;
  }

  void PutIdle(std::shared_ptr<UpstreamConnection> connection) {
    auto& list = connection->pool ? *connection->pool : other_pools[connection->key];
    if (ending || list.size() >= options.max_idle_per_host || idle_count >= options.max_idle) {
      if (list.empty() && !connection->pool) other_pools.erase(connection->key);
      connection->Close();
      return;
    }
    // The answer that ended left no read under way (one is started only for bytes still
    // wanted), so the buffer may change: the read begins after.
    connection->Rewind();
    connection->idle_since = Clock::now();
    connection->pooled = true;
    connection->reader.reset();
    list.push_back(connection);
    ++idle_count;
    if (!connection->read_armed) ArmRead(connection, options.max_head_bytes);
    if (!sweeping) ArmSweep();
  }

  // The pooled connection's read completed: the upstream closed it (or sent bytes nobody
  // asked for), and it leaves the pool. A read rather than a wait for readiness: a wait
  // re-arms the socket with the event loop, one system call each time a connection is
  // pooled, while a read of a socket known to be empty is only queued (and one that may not
  // be is tried at once, finding a close that came with the last answer).
  void ReadWhilePooled(const std::shared_ptr<UpstreamConnection>& connection) {
    if (ending || !connection->pooled) return;
    Drop(connection);
  }

  void Drop(const std::shared_ptr<UpstreamConnection>& connection) {
    const auto drop_from = [&](IdleList& list) {
      auto at = std::find(list.begin(), list.end(), connection);
      if (at == list.end()) return;
      list.erase(at);
      --idle_count;
    };
    if (connection->pool) {
      drop_from(*connection->pool);
    } else if (auto found = other_pools.find(connection->key); found != other_pools.end()) {
      drop_from(found->second);
      if (found->second.empty()) other_pools.erase(found);
    }
    connection->pooled = false;
    connection->Close();
  }

  void ArmSweep() {
    sweeping = true;
    const auto period = std::clamp<std::chrono::milliseconds>(
        options.idle_timeout / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    sweep.expires_after(period);
    sweep.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = weak.lock();
      if (!self || self->ending || ec) return;
      self->Sweep();
    });
  }

  void Sweep() {
    const auto oldest = Clock::now() - options.idle_timeout;
    std::vector<std::shared_ptr<UpstreamConnection>> stale;
    for (auto* pools : {&kept_pools, &other_pools}) {
      for (auto& [key, list] : *pools) {
        for (auto& connection : list) {
          if (connection->idle_since <= oldest) stale.push_back(connection);
        }
      }
    }
    for (auto& connection : stale) Drop(connection);
    std::erase_if(other_pools, [](const auto& entry) { return entry.second.empty(); });
    sweeping = false;
    if (idle_count > 0) ArmSweep();
  }

  Result<std::shared_ptr<asio::ssl::context>> TlsContext(const UpstreamTls& tls) {
    std::string key = std::string(tls.verify_peer ? "v|" : "-|") + tls.ca_file + "|" +
                      std::to_string(tls.min_version);
    for (std::uint16_t code : tls.cipher_suites) key += "," + std::to_string(code);
    if (auto found = tls_contexts.find(key); found != tls_contexts.end()) return found->second;
    auto made = detail::MakeClientTlsContext(tls);
    if (!made) return made;
    tls_contexts.emplace(key, *made);
    return made;
  }

  void CloseAll();
  void WatchHeads();
  void CheckHeads();
};

// ---------------------------------------------------------------------------------------------
// One exchange: dial (or take a kept-alive connection), write the request, read the answer.

struct UpstreamExchange::Impl : std::enable_shared_from_this<UpstreamExchange::Impl>,
                                detail::H2StreamUser {
  Impl(std::shared_ptr<UpstreamClient::Impl> client, UpstreamRequest&& request,
       std::shared_ptr<UpstreamReceiver> receiver)
      : client(std::move(client)),
        request(std::move(request)),
        receiver(std::move(receiver)),
        parser(this->client->options.max_head_bytes) {
    std::lock_guard lock(this->client->live_mu);
    live_next = this->client->live;
    if (live_next) live_next->live_prev = this;
    this->client->live = this;
  }
  ~Impl() {
    {
      std::lock_guard lock(client->live_mu);
      if (live_prev) {
        live_prev->live_next = live_next;
      } else {
        client->live = live_next;
      }
      if (live_next) live_next->live_prev = live_prev;
    }
    client->KeepSpare(request.headers);
  }

  // Neighbours in the client's list of exchanges in flight (under its live_mu).
  Impl* live_prev = nullptr;
  Impl* live_next = nullptr;

  std::shared_ptr<UpstreamClient::Impl> client;
  UpstreamRequest request;
  std::shared_ptr<UpstreamReceiver> receiver;
  const std::string* key = nullptr;  // the client's kept text, or own_key
  std::string own_key;
  IdleList* pool = nullptr;  // the client's kept pool of the key; null: one of its other pools
  std::shared_ptr<UpstreamConnection> connection;
  std::optional<tcp::resolver> resolver;
  // The dial's and the answer head's deadline, made when one is first set: most exchanges
  // take a kept-alive connection and have no head deadline.
  std::optional<asio::steady_timer> timer;
  UpstreamResponseParser parser;
  // Counts the attempts (a request sent again on a new connection): handlers of an earlier
  // one find it changed and do nothing.
  std::uint64_t attempt = 0;
  bool reused = false;
  bool connected = false;  // the request may be written
  bool asks_close = false;  // the request's Connection field asks the upstream to close
  bool finished = false;   // the receiver has been told the end, or let go
  // Writing: pieces queued; those of the write under way belong to it until it ends.
  std::vector<std::string> out;
  // The one piece of a write of a single piece (the usual request head): kept here, not in a
  // batch of its own, until that write ends or its connection is closed.
  std::string sending;
  bool whole_body_next = false;  // request.body follows the head, the first piece of `out`
  bool head_next = false;  // the connection's request_head is the next write, ahead of `out`
  bool writing = false;
  bool body_ended = false;
  bool request_written = false;
  bool write_failed = false;
  std::uint64_t fed = 0;
  // Reading
  bool reading = false;
  bool paused = false;
  bool pump_posted = false;
  bool head_seen = false;
  // The head came before the whole request was written: whatever of the body the upstream
  // left unread would be taken for the next request, so the connection is not kept.
  bool answered_early = false;
  // The answer ended while the last write of a request without a body was still under way: the
  // connection goes to the pool when that write ends well.
  bool pool_after_write = false;
  bool upgrade_waits = false;  // a 101 came while the request was being written
  // Under the client's head_wait_limit: the client's head tick by which the head is due (see
  // CheckHeads); 0: none.
  std::uint64_t head_due_tick = 0;

  // A request that offers HTTP/2 (made only for those).
  struct Http2 {
    std::shared_ptr<detail::H2Stream> stream;  // the stream that carries the request
    bool undecided = false;  // whether HTTP/2 carries the request is not known yet
    bool dialling = false;   // others wait for this exchange's dial (see H2Pools)
    bool retried = false;    // sent again after the upstream left it unprocessed
    // A streamed body fed while undecided, raw: framed for HTTP/1.1 or handed to the stream.
    std::vector<std::string> early;
    bool early_end = false;
    Headers early_trailers;
  };
  std::unique_ptr<Http2> h2;

  asio::steady_timer& Timer() {
    if (!timer) timer.emplace(client->context);
    return *timer;
  }
  void CancelTimer() {
    if (timer) timer->cancel();
  }

  UpstreamError Failure(UpstreamFailure failure, std::string_view what) const {
    return MakeFailure(failure, request, what);
  }

  // `refused`: why the request cannot be sent as given, when it cannot.
  void Begin(const std::optional<std::string>& refused) {
    if (finished) return;
    if (refused) return Fail(UpstreamFailure::kRequest, *refused);
    // A protocol switch is HTTP/1.1's alone: h2 is not offered for it.
    if (request.tls && request.tls->offer_http2 && request.headers.Has("Upgrade")) {
      request.tls->offer_http2 = false;
      DecidedHttp1();
    }
    pool = client->KeptPoolOf(request, key, own_key);
    parser.Start(request.method == "HEAD");
    // The answer head's fields go in room an earlier head or request had, when one is kept.
    if (!client->spare_headers.empty()) {
      parser.head().headers = std::move(client->spare_headers.back());
      client->spare_headers.pop_back();
    }
    if (!request.streamed_body) body_ended = true;
    if (request.tls && request.tls->offer_http2 && OfferHttp2()) return;
    ProceedHttp1();
  }

  // Sends the request: as a stream of an HTTP/2 connection when the request offers h2 and one
  // carries it, else on a kept-alive connection or a new one.
  void Proceed() {
    if (request.tls && request.tls->offer_http2 && OfferHttp2()) return;
    ProceedHttp1();
  }

  void ProceedHttp1() {
    connection = client->TakeIdle(pool, *key);
    if (connection) {
      reused = true;
      if (h2) DecidedHttp1();
      return Connected();
    }
    Dial();
  }

  // -- HTTP/2 ----------------------------------------------------------------------------------

  // Whether the request is taken care of: carried by a stream, or waiting for a dial.
  bool OfferHttp2() {
    if (!h2) h2 = std::make_unique<Http2>();
    h2->undecided = true;
    switch (client->H2().Offer(*key, shared_from_this())) {
      case detail::H2Pools::Offered::kCarried:
      case detail::H2Pools::Offered::kWaiting:
        return true;
      case detail::H2Pools::Offered::kDialHere:
        h2->dialling = true;
        return false;
      case detail::H2Pools::Offered::kHttp1:
        return false;
    }
    return false;
  }

  // Whether body pieces fed now wait (raw) until it is known which protocol carries them: for
  // a request that offers h2 and has no connection or stream yet.
  bool HeldUntilDecided() {
    if (!request.tls || !request.tls->offer_http2 || connected) return false;
    if (!h2) h2 = std::make_unique<Http2>();
    h2->undecided = true;
    return true;
  }

  // HTTP/1.1 carries the request: a body fed meanwhile is framed for it.
  void DecidedHttp1() {
    if (!h2 || !h2->undecided) return;
    h2->undecided = false;
    if (h2->dialling) {
      h2->dialling = false;
      client->H2().Declined(*key, true);
    }
    for (std::string& piece : h2->early) {
      out.push_back(request.body_length ? std::move(piece) : detail::ChunkFrame(piece));
    }
    h2->early.clear();
    if (h2->early_end && !request.body_length) out.push_back(detail::LastChunk(h2->early_trailers));
  }

  // The handshake agreed on h2: the connection becomes a session that carries this request
  // (and those waiting for it).
  void CarryOverHttp2() {
    CancelTimer();
    if (!h2) h2 = std::make_unique<Http2>();
    h2->dialling = false;
    auto agreed = std::move(connection);
    connection.reset();
    client->H2().Agreed(*key, std::move(agreed), shared_from_this());
  }

  const UpstreamRequest& H2Request() const override { return request; }

  void H2Carry(const std::shared_ptr<detail::H2Session>& session) override {
    if (finished) return;
    h2->undecided = false;
    connected = true;
    h2->stream = session->Carry(shared_from_this());
    for (std::string& piece : h2->early) h2->stream->WriteBody(std::move(piece));
    h2->early.clear();
    if (h2->early_end) h2->stream->EndBody(std::move(h2->early_trailers));
  }

  void H2GoOn() override {
    if (!finished) ProceedHttp1();
  }

  void H2Informational(const UpstreamHead& head) override {
    if (!finished) receiver->OnInformational(head);
  }

  void H2Head(UpstreamHead head) override {
    if (finished) return;
    head_seen = true;
    CancelTimer();
    receiver->OnHead(std::move(head));
  }

  bool H2Body(std::string_view piece) override { return !finished && receiver->OnBody(piece); }

  void H2End(Headers trailers) override {
    if (finished) return;
    finished = true;
    CancelTimer();
    h2->stream.reset();
    auto told = std::move(receiver);
    told->OnEnd(std::move(trailers));
  }

  // A request the upstream left unprocessed is sent again once, when its body can be.
  void H2Failed(UpstreamFailure failure, std::string what, bool unprocessed) override {
    if (finished) return;
    h2->stream.reset();
    if (unprocessed && !request.streamed_body && !h2->retried) {
      h2->retried = true;
      connected = false;
      return Proceed();
    }
    Fail(failure, what);
  }

  void H2BodyDrained() override {
    if (!finished) receiver->OnBodyDrained();
  }

  void H2RequestSent() override {
    if (finished || request_written) return;
    body_ended = true;
    request_written = true;
    ArmHeaderTimer();
  }

  // -- Dialling --------------------------------------------------------------------------------

  void Dial() {
    connection = std::make_shared<UpstreamConnection>(client->context, *key,
                                                      client->options.read_size);
    connection->client = client;
    connection->pool = pool;
    ++client->dialled;
    Timer().expires_after(request.dial_timeout);
    timer->async_wait([self = shared_from_this(), attempt = attempt](error_code ec) {
      if (ec || self->finished || attempt != self->attempt || self->connected) return;
      self->Fail(UpstreamFailure::kDial, "dial: no answer within " + Millis(self->request.dial_timeout));
    });
    const std::string& host = request.proxy ? request.proxy->host : request.host;
    const int port = request.proxy ? request.proxy->port : request.port;
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) {
      return Connect({tcp::endpoint(address, static_cast<unsigned short>(port))});
    }
    if (request.dns_cache) {
      if (auto cached = request.dns_cache->Lookup(host, port)) return Connect(std::move(*cached));
    }
    resolver.emplace(client->context);
    resolver->async_resolve(
        host, std::to_string(port),
        [self = shared_from_this(), attempt = attempt, host, port](
            const error_code& e, const tcp::resolver::results_type& results) {
          if (self->finished || attempt != self->attempt) return;
          if (e) {
            const bool unknown = e == asio::error::host_not_found ||
                                 e == asio::error::host_not_found_try_again ||
                                 e == asio::error::no_data;
            return self->Fail(unknown ? UpstreamFailure::kLookup : UpstreamFailure::kDial,
                              "lookup " + host + ": " + (unknown ? "no such host" : e.message()));
          }
          std::vector<tcp::endpoint> endpoints;
          for (const auto& entry : results) endpoints.push_back(entry.endpoint());
          if (self->request.dns_cache) self->request.dns_cache->Store(host, port, endpoints);
          self->Connect(std::move(endpoints));
        });
  }

  void Connect(std::vector<tcp::endpoint> endpoints) {
    asio::async_connect(
        connection->socket, endpoints,
        [self = shared_from_this(), attempt = attempt, held = connection](const error_code& ec,
                                                                          const tcp::endpoint&) {
          if (self->finished || attempt != self->attempt) return;
          if (ec) return self->Fail(UpstreamFailure::kDial, "dial: " + ec.message());
          error_code ignored;
          self->connection->socket.set_option(tcp::no_delay(true), ignored);
          if (self->request.proxy && self->request.tls) return self->ProxyConnect();
          if (self->request.tls) return self->StartTls();
          self->Dialled();
        });
  }

  // Opens a tunnel to the upstream through the forward proxy.
  void ProxyConnect() {
    connection->pending = detail::ConnectRequest(request);
    asio::async_write(
        connection->socket, asio::buffer(connection->pending),
        [self = shared_from_this(), attempt = attempt, held = connection](const error_code& ec,
                                                                          std::size_t) {
          if (self->finished || attempt != self->attempt) return;
          if (ec) return self->Fail(UpstreamFailure::kProxy, "proxy CONNECT: " + ec.message());
          self->parser.Start(true);  // the answer to CONNECT has no body
          self->ReadProxyAnswer();
        });
  }

  void ReadProxyAnswer() {
    auto space = connection->ReadSpace(client->options.max_head_bytes);
    connection->socket.async_read_some(
        asio::buffer(space.data(), space.size()),
        [self = shared_from_this(), attempt = attempt, held = connection](const error_code& ec,
                                                                          std::size_t got) {
          if (self->finished || attempt != self->attempt) return;
          if (ec) return self->Fail(UpstreamFailure::kProxy, "proxy CONNECT: " + ec.message());
          self->connection->Commit(got);
          std::size_t used = 0;
          const auto step = self->parser.Parse(self->connection->Buffered(), used);
          self->connection->in_begin += used;
          if (step == UpstreamResponseParser::Step::kNeedMore) return self->ReadProxyAnswer();
          const int status = self->parser.head().status;
          if (step != UpstreamResponseParser::Step::kHead || status < 200 || status > 299) {
            return self->Fail(UpstreamFailure::kProxy,
                              step == UpstreamResponseParser::Step::kHead
                                  ? "proxy refused CONNECT: " + std::to_string(status)
                                  : "proxy CONNECT: " + self->parser.error());
          }
          self->connection->in_begin = self->connection->in_end = 0;
          self->parser.Start(self->request.method == "HEAD");
          self->StartTls();
        });
  }

  void StartTls() {
    const UpstreamTls& tls = *request.tls;
    auto context = client->TlsContext(tls);
    if (!context) return Fail(UpstreamFailure::kTls, context.error().message);
    connection->tls_context = *context;
    connection->tls = std::make_unique<detail::UpstreamTlsStream>(std::move(connection->socket),
                                                                  **context);
    SSL* ssl = connection->tls->native_handle();
    const std::string& name = detail::ClientTlsName(tls, request.host);
    if (auto ready = detail::PrepareClientTls(ssl, tls, request.host); !ready) {
      return Fail(UpstreamFailure::kTls, ready.error().message);
    }
    connection->tls->async_handshake(
        asio::ssl::stream_base::client,
        [self = shared_from_this(), attempt = attempt, held = connection, name](
            const error_code& ec) {
          if (self->finished || attempt != self->attempt) return;
          SSL* ssl = self->connection->tls->native_handle();
          if (ec) return self->Fail(UpstreamFailure::kTls, "tls: " + TlsFailureText(ssl, ec));
          const UpstreamTls& settings = *self->request.tls;
          if (!settings.pinned_public_keys.empty() &&
              !PinnedKeyPresented(ssl, settings.pinned_public_keys)) {
            const std::string& host =
                settings.pin_host.empty() ? self->request.host : settings.pin_host;
            return self->Fail(UpstreamFailure::kTls,
                              "https://" + host +
                                  " certificate public key pinning error. Public keys do not match.");
          }
          if (self->request.tls->check_common_name) {
            const std::string common_name = PeerCommonName(ssl);
            if (common_name.empty() || !EqualsIgnoreCase(common_name, name)) {
              return self->Fail(UpstreamFailure::kTls,
                                "certificate had CN " + common_name + "expected " + name);
            }
          }
          if (settings.offer_http2) {
            if (detail::AgreedOnHttp2(ssl)) return self->CarryOverHttp2();
            self->DecidedHttp1();
          }
          self->Dialled();
        });
  }

  void Dialled() {
    CancelTimer();
    Connected();
  }

  // -- Writing ---------------------------------------------------------------------------------

  // The connection is ready: the head goes first, ahead of body pieces fed meanwhile.
  void Connected() {
    connected = true;
    asks_close = detail::WriteRequestHead(connection->request_head, request);
    // Ahead of body pieces fed meanwhile, if any; else written from the connection's room.
    head_next = out.empty();
    if (!head_next) out.insert(out.begin(), connection->request_head);
    // A whole body goes out from the request itself, behind the head in the same write.
    whole_body_next = !request.streamed_body && !request.body.empty();
    Flush();
    ReadMore();
  }

  bool WriteBody(std::string piece) {
    if (finished || body_ended || !request.streamed_body) return false;
    if (request.body_length && fed + piece.size() > *request.body_length) {
      Fail(UpstreamFailure::kRequest, "request body longer than its Content-Length");
      return false;
    }
    fed += piece.size();
    if (piece.empty()) return true;
    if (h2 && h2->stream) {
      h2->stream->WriteBody(std::move(piece));
      return true;
    }
    if (HeldUntilDecided()) {
      h2->early.push_back(std::move(piece));
      return true;
    }
    out.push_back(request.body_length ? std::move(piece) : detail::ChunkFrame(piece));
    Flush();
    return true;
  }

  void EndBody(const Headers& trailers) {
    if (finished || body_ended || !request.streamed_body) return;
    body_ended = true;
    if ((h2 && h2->stream) || HeldUntilDecided()) {
      if (request.body_length && fed != *request.body_length) {
        return Fail(UpstreamFailure::kRequest, "request body shorter than its Content-Length");
      }
      if (h2->stream) return h2->stream->EndBody(trailers);
      h2->early_end = true;
      h2->early_trailers = trailers;
      return;
    }
    if (request.body_length) {
      if (fed != *request.body_length) {
        return Fail(UpstreamFailure::kRequest, "request body shorter than its Content-Length");
      }
    } else {
      out.push_back(detail::LastChunk(trailers));
    }
    Flush();
    if (!writing) RequestWritten();
  }

  // The write under way holds its pieces and the connection itself: an exchange that ends
  // (an early answer, a failure, a retry on a new connection) closes the connection, and the
  // write then ends with an error instead of going on with a stream and buffers that are gone.
  void Flush() {
    if (!connected || writing || finished || write_failed) return;
    if (out.empty() && !head_next) return;
    writing = true;
    // The head (and a whole body behind it) from where they are.
    std::array<asio::const_buffer, 2> head_pieces;
    if (head_next) {
      head_pieces = {asio::buffer(connection->request_head),
                     whole_body_next ? asio::buffer(request.body) : asio::const_buffer()};
      if (WriteHeadAtOnce(head_pieces)) return;
    }
    auto done_one = [self = shared_from_this(), attempt = attempt, held = connection](
                        const error_code& ec, std::size_t) {
      if (attempt != self->attempt) return;
      if (self->finished) {
        if (self->pool_after_write) self->PoolAfterWrite(ec, held);
        return;
      }
      self->Written(ec);
    };
    if (head_next) {
      // What the socket did not take at once: the write holds the connection, and the
      // exchange's request.
      head_next = false;
      whole_body_next = false;
      const auto& pieces = head_pieces;
      connection->Io([&](auto& stream) {
        asio::async_write(stream, pieces,
                          sockets::UsingMemory(connection->write_memory, std::move(done_one)));
      });
      return;
    }
    if (out.size() == 1) {
      // A new `sending` is taken only by a later write on this connection, or after the
      // connection was closed (a retry), when the write under way performs no more.
      sending = std::move(out.front());
      out.clear();
      const std::array<asio::const_buffer, 2> pieces{
          asio::buffer(sending), whole_body_next ? asio::buffer(request.body) : asio::const_buffer()};
      whole_body_next = false;
      connection->Io([&](auto& stream) {
        asio::async_write(stream, pieces,
                          sockets::UsingMemory(connection->write_memory, std::move(done_one)));
      });
      return;
    }
    const std::size_t count = std::min<std::size_t>(out.size(), 16);
    auto batch = std::make_shared<std::vector<std::string>>(
        std::make_move_iterator(out.begin()),
        std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(count)));
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(count + 1);
    for (const std::string& piece : *batch) {
      buffers.push_back(asio::buffer(piece));
      // The request (and its body) outlives the write: the handler below holds the exchange.
      if (whole_body_next) buffers.push_back(asio::buffer(request.body));
      whole_body_next = false;
    }
    auto done = [done_one = std::move(done_one), batch](const error_code& ec,
                                                         std::size_t written) mutable {
      done_one(ec, written);
    };
    connection->Io([&](auto& stream) {
      asio::async_write(stream, buffers,
                        sockets::UsingMemory(connection->write_memory, std::move(done)));
    });
  }

  // The head of a request whose body is whole (`pieces`: the head and that body), on a plain
  // connection: written from here when the socket takes all of it at once (as it does for a
  // request of ordinary size), with no write operation and no turn of the loop for its
  // completion, which then calls back nothing of the receiver's (that is for a streamed body).
  // True when the write is done with, well or not; otherwise `pieces` are left with what the
  // socket did not take, to be written as usual.
  bool WriteHeadAtOnce(std::array<asio::const_buffer, 2>& pieces) {
    if (connection->tls || request.streamed_body) return false;
    error_code ec;
    const std::size_t done = sockets::SendNow(connection->socket.native_handle(), pieces, ec);
    if (!ec && done < pieces[0].size() + pieces[1].size()) {
      sockets::DropFront(pieces, done);
      return false;
    }
    head_next = whole_body_next = false;
    Written(ec);
    return true;
  }

  void Written(const error_code& ec) {
    writing = false;
    if (upgrade_waits) return Upgrade();
    if (ec) {
      // The upstream may have answered and closed: the read side tells what became of it.
      write_failed = true;
      out.clear();
      return;
    }
    if (!out.empty()) return Flush();
    if (!body_ended) {
      receiver->OnBodyDrained();
      return;
    }
    RequestWritten();
  }

  void RequestWritten() {
    if (request_written || !body_ended || !out.empty() || !connected || finished) return;
    request_written = true;
    ArmHeaderTimer();
  }

  void ArmHeaderTimer() {
    if (head_seen) return;
    if (request.header_timeout.count() <= 0) {
      const auto limit = client->options.head_wait_limit;
      if (limit.count() <= 0) return;
      // Whole seconds, rounded up, and one more for the second under way.
      const auto seconds = static_cast<std::uint64_t>((limit.count() + 999) / 1000);
      head_due_tick = client->head_tick + seconds + 1;
      return client->WatchHeads();
    }
    Timer().expires_after(request.header_timeout);
    timer->async_wait([self = shared_from_this(), attempt = attempt](error_code ec) {
      if (ec || self->finished || attempt != self->attempt || self->head_seen) return;
      self->Fail(UpstreamFailure::kHeaderTimeout, "timeout awaiting response headers");
    });
  }

  // -- Reading ---------------------------------------------------------------------------------

  // The connection's read is for this exchange from now on: the one still under way on a
  // kept-alive connection taken from the pool, else a new one.
  void ReadMore() {
    if (reading || paused || finished) return;
    reading = true;
    connection->reader = shared_from_this();
    if (!connection->read_armed) ArmRead(connection, client->options.max_head_bytes);
  }

  void Read(const error_code& ec, std::size_t got) {
    if (finished) return;
    reading = false;
    connection->Commit(got);
    if (ec) return ReadEnded(ec);
    Pump();
  }

  // The connection is let go: a read still under way tells nobody.
  void Disown() {
    connection->reader.reset();
    connection->Close();
  }

  // Hands the receiver what the bytes read so far hold, until it pauses or more must be read.
  void Pump() {
    using Step = UpstreamResponseParser::Step;
    while (!finished && !paused) {
      std::size_t used = 0;
      const Step step = parser.Parse(connection->Buffered(), used);
      connection->in_begin += used;
      switch (step) {
        case Step::kNeedMore:
          return ReadMore();
        case Step::kHead:
          OnHead();
          break;
        case Step::kBody:
          if (!receiver->OnBody(parser.piece())) paused = true;
          break;
        case Step::kEnd:
          return Complete();
        case Step::kError:
          return Fail(UpstreamFailure::kProtocol, "malformed answer: " + parser.error());
      }
    }
  }

  void OnHead() {
    UpstreamHead& head = parser.head();
    if (head.status == 101) {
      // The connection is handed over once no write of the request is under way on it.
      if (writing) {
        upgrade_waits = true;
        paused = true;
        return;
      }
      return Upgrade();
    }
    if (head.status < 200) {
      receiver->OnInformational(head);
      head.headers.Clear();
      return;
    }
    head_seen = true;
    if (!request_written) answered_early = true;
    if (request_written) CancelTimer();
    OwnHeadText(head);
    receiver->OnHead(std::move(head));
  }

  // The head's fields refer to the connection's read buffer: copied for a receiver that may
  // keep them past its call.
  void OwnHeadText(UpstreamHead& head) {
    if (receiver->ReadsHeadInPlace()) return;
    const char* buffer = connection->in.data();
    head.headers.CopyTextWithin(buffer, buffer + connection->in.size());
  }

  void ReadEnded(const error_code& ec) {
    const bool closed = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
    if (closed) {
      // What is buffered was parsed already, unless the receiver paused (then the end waits
      // for it).
      if (parser.AtEnd() == UpstreamResponseParser::Step::kEnd) return Complete();
    }
    // A kept-alive connection that the upstream closed while the request went out: nothing
    // of the answer came, so the request is sent again on a new connection.
    if (reused && !parser.Began() && body_ended && !request.streamed_body) return Retry();
    if (closed) return Fail(UpstreamFailure::kConnection, parser.error());
    Fail(UpstreamFailure::kConnection, "read: " + ec.message());
  }

  void Retry() {
    Disown();
    connection.reset();
    ++attempt;
    reused = connected = writing = write_failed = request_written = answered_early = false;
    head_next = false;
    out.clear();
    parser.Start(request.method == "HEAD");
    Dial();
  }

  void ResumeBody() {
    if (h2 && h2->stream) {
      if (!finished) h2->stream->ResumeBody();
      return;
    }
    if (finished || !paused) return;
    paused = false;
    if (pump_posted) return;
    pump_posted = true;
    asio::post(client->context, [self = shared_from_this()] {
      self->pump_posted = false;
      if (!self->finished && !self->paused) self->Pump();
    });
  }

  // -- Endings ---------------------------------------------------------------------------------

  void Complete() {
    finished = true;
    CancelTimer();
    const bool reusable =
        parser.KeepAlive() && !write_failed && connection->Buffered().empty() && !asks_close;
    // A request without a body that was answered before its write's end was seen: the upstream
    // read the whole head to answer it, so nothing of it is left for the next request, but the
    // connection is not free until the write ends.
    const bool head_only_in_flight = writing && body_ended && out.empty() && !head_next &&
                                     !request.streamed_body && request.body.empty();
    if (reusable && request_written && !answered_early) {
      client->PutIdle(std::move(connection));
    } else if (reusable && head_only_in_flight) {
      pool_after_write = true;
    } else {
      connection->Close();
    }
    connection.reset();
    auto told = std::move(receiver);
    told->OnEnd(std::move(parser.trailers()));
  }

  void PoolAfterWrite(const error_code& ec, const std::shared_ptr<UpstreamConnection>& written) {
    pool_after_write = false;
    if (ec || client->ending) {
      written->Close();
    } else {
      client->PutIdle(written);
    }
  }

  void Upgrade() {
    finished = true;
    CancelTimer();
    UpstreamHead head = std::move(parser.head());
    OwnHeadText(head);
    auto tunnel = std::make_shared<UpstreamTunnel::Impl>(client->context, std::move(connection));
    auto told = std::move(receiver);
    told->OnUpgraded(std::move(head), UpstreamTunnel(std::move(tunnel)));
  }

  void Fail(UpstreamFailure failure, std::string_view what) {
    if (finished) return;
    finished = true;
    Release();
    auto told = std::move(receiver);
    told->OnError(Failure(failure, what));
  }

  void Cancel() {
    if (finished) return;
    finished = true;
    Release();
    asio::post(client->context, [told = std::move(receiver), error = Failure(
                                     UpstreamFailure::kCanceled, "request canceled")]() mutable {
      told->OnError(std::move(error));
    });
  }

  // Closes what the exchange holds; the receiver is left to the caller.
  void Release() {
    CancelTimer();
    if (h2) {
      if (h2->stream) h2->stream->Cancel();
      h2->stream.reset();
      if (h2->dialling) {
        h2->dialling = false;
        client->H2().Declined(*key, false);
      }
    }
    if (resolver) resolver->cancel();
    if (connection) Disown();
    connection.reset();
  }
};

namespace {

// The completion of a connection's read, for whomever it is then: the exchange reading an
// answer, or the pool of an idle connection. Moved, never copied: one destroyed without having
// run (its event loop destroyed first) lets go of the exchange the connection held for it.
class ConnectionRead {
 public:
  explicit ConnectionRead(std::shared_ptr<UpstreamConnection> connection)
      : connection_(std::move(connection)) {}
  ConnectionRead(ConnectionRead&&) noexcept = default;
  ConnectionRead& operator=(ConnectionRead&&) noexcept = default;
  ~ConnectionRead() {
    if (connection_) connection_->reader.reset();
  }

  void operator()(const error_code& ec, std::size_t got) {
    const std::shared_ptr<UpstreamConnection> connection = std::move(connection_);
    connection->read_armed = false;
    if (auto reader = std::move(connection->reader)) return reader->Read(ec, got);
    if (auto client = connection->client.lock()) client->ReadWhilePooled(connection);
  }

 private:
  std::shared_ptr<UpstreamConnection> connection_;
};

void ArmRead(const std::shared_ptr<UpstreamConnection>& connection, std::size_t max_head_bytes) {
  connection->read_armed = true;
  auto space = connection->ReadSpace(max_head_bytes);
  connection->Io([&](auto& stream) {
    stream.async_read_some(asio::buffer(space.data(), space.size()),
                           sockets::UsingMemory(connection->read_memory, ConnectionRead(connection)));
  });
}

}  // namespace

void UpstreamClient::Impl::WatchHeads() {
  if (watching_heads || ending) return;
  watching_heads = true;
  head_watch.expires_after(std::chrono::seconds(1));
  head_watch.async_wait([weak = weak_from_this()](error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    self->watching_heads = false;
    if (ec || self->ending) return;
    self->CheckHeads();
  });
}

// On the client's loop, where its exchanges run, once a second: those whose head is overdue
// fail; the watch goes on while any other still waits.
void UpstreamClient::Impl::CheckHeads() {
  ++head_tick;
  std::vector<std::shared_ptr<UpstreamExchange::Impl>> overdue;
  bool waiting = false;
  {
    std::lock_guard lock(live_mu);
    for (UpstreamExchange::Impl* exchange = live; exchange; exchange = exchange->live_next) {
      if (exchange->finished || exchange->head_seen || exchange->head_due_tick == 0) continue;
      if (exchange->head_due_tick > head_tick) {
        waiting = true;
      } else if (auto held = exchange->weak_from_this().lock()) {
        overdue.push_back(std::move(held));
      }
    }
  }
  for (const auto& exchange : overdue) {
    if (exchange->finished || exchange->head_seen) continue;
    exchange->Fail(UpstreamFailure::kHeaderTimeout, "timeout awaiting response headers");
  }
  if (waiting) WatchHeads();
}

void UpstreamClient::Impl::CloseAll() {
  ending = true;
  error_code ec;
  sweep.cancel();
  // First: a dial that others wait for, ended below, sends none of them on.
  if (h2_pools) h2_pools->CloseAll();
  head_watch.cancel();
  // The kept pools stay (emptied): connections still refer to them.
  for (auto& [key, list] : kept_pools) {
    for (auto& connection : list) connection->Close();
    list.clear();
  }
  for (auto& [key, list] : other_pools) {
    for (auto& connection : list) connection->Close();
  }
  other_pools.clear();
  idle_count = 0;
  // Held while they are ended: one let go meanwhile on another thread stays until then.
  std::vector<std::shared_ptr<UpstreamExchange::Impl>> still;
  {
    std::lock_guard lock(live_mu);
    for (UpstreamExchange::Impl* exchange = live; exchange; exchange = exchange->live_next) {
      if (auto held = exchange->weak_from_this().lock()) still.push_back(std::move(held));
    }
  }
  for (const auto& exchange : still) {
    exchange->finished = true;
    exchange->receiver.reset();
    exchange->Release();
  }
}

// ---------------------------------------------------------------------------------------------
// Handles.

UpstreamClient::UpstreamClient(asio::io_context& context, UpstreamClientOptions options)
    : impl_(std::make_shared<Impl>(context, options)) {}

UpstreamClient::~UpstreamClient() { impl_->CloseAll(); }

UpstreamExchange UpstreamClient::Send(UpstreamRequest&& request,
                                      std::shared_ptr<UpstreamReceiver> receiver) {
  auto exchange =
      MakeRecycled<UpstreamExchange::Impl>(impl_, std::move(request), std::move(receiver));
  // On the loop's own thread the exchange begins at once: its write and its first read go out
  // now rather than after a turn of the loop. Beginning calls the receiver only for a request
  // refused as given, which is told from the loop instead (never from within Send).
  std::optional<std::string> refused = detail::RefusedRequest(exchange->request);
  if (!refused && impl_->context.get_executor().running_in_this_thread()) {
    exchange->Begin(refused);
  } else {
    asio::post(impl_->context,
               [exchange, refused = std::move(refused)] { exchange->Begin(refused); });
  }
  return UpstreamExchange(exchange);
}

void UpstreamClient::Post(std::function<void()> work) {
  asio::post(impl_->context, std::move(work));
}

UpstreamClient& ThreadUpstreamClient(asio::io_context& loop, const UpstreamClientOptions& options) {
  thread_local std::unique_ptr<UpstreamClient> client;
  if (!client || &client->impl_->context != &loop) {
    client = std::make_unique<UpstreamClient>(loop, options);
  }
  return *client;
}

Headers UpstreamClient::SpareHeaders() {
  auto& spares = impl_->spare_headers;
  if (spares.empty()) return {};
  Headers spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

void UpstreamClient::KeepSpareHeaders(Headers headers) { impl_->KeepSpare(headers); }

std::size_t UpstreamClient::Idle() const { return impl_->idle_count; }
std::size_t UpstreamClient::Dialled() const { return impl_->dialled; }

bool UpstreamExchange::WriteBody(std::string piece) {
  return impl_ && impl_->WriteBody(std::move(piece));
}
void UpstreamExchange::EndBody(Headers trailers) {
  if (impl_) impl_->EndBody(trailers);
}
void UpstreamExchange::ResumeBody() {
  if (impl_) impl_->ResumeBody();
}
void UpstreamExchange::Cancel() {
  if (impl_) impl_->Cancel();
}

}  // namespace orv::platform::http
