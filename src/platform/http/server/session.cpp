#include "platform/http/server/session.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <mutex>

#include "platform/files/sealed_memory_file.hpp"
#include "platform/http/tls/alpn.hpp"
#include "platform/http/message/answer_head.hpp"
#include "platform/http/message/chunk_frame.hpp"
#include "platform/http/message/files.hpp"
#include "platform/http/server/h2_server_session.hpp"
#include "platform/http/message/kept_storage.hpp"
#include "platform/http/message/recycled.hpp"
#include "platform/http/message/request_reader.hpp"
#include "platform/http/client/upstream_request_head.hpp"  // the last chunk with its trailers
#include "platform/http/message/url.hpp"
#include "platform/sockets/handler_memory.hpp"
#include "platform/sockets/send_now.hpp"

namespace orv::platform::http {

using namespace detail;
using tcp = net::ip::tcp;

namespace {

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

// The rate below which a streamed request body stops earning time beyond the read limit.
constexpr std::uint64_t kMinBodyBytesPerSecond = 1024;

// A refused request's remaining bytes are read and dropped before the close: while the client
// goes on sending, up to a pause of kDrainQuiet and at most kDrainMost in all.
constexpr std::chrono::seconds kDrainQuiet{2};
constexpr std::chrono::seconds kDrainMost{30};

// An answer's write hands the kernel as much as it will take in each call: asio's own rule
// stops every call at 64 KB, and each call's completion is one more trip through the I/O
// thread's queue, which held answers of megabytes back behind other connections' work.
constexpr std::size_t kMostPerWriteCall = std::size_t{16} << 20;
std::size_t WholeWriteCalls(const beast::error_code& ec, std::size_t /*written*/) {
  return ec ? 0 : kMostPerWriteCall;
}

void AnswerInternalError(Response& response) {
  response.Reset();
  response.WriteHeader(500);
  response.Write("Internal Server Error");
}

bool IsTls(const PlainStream&) { return false; }
bool IsTls(const TlsStream&) { return true; }

// The client's certificate and the chain it sent after it, in DER; empty when it sent none.
std::vector<std::string> PeerCertificatesDer(SSL* ssl) {
  std::vector<std::string> out;
  auto append = [&out](X509* certificate) {
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate, &der);
    if (length <= 0) return;
    out.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
  };
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (leaf == nullptr) return out;
  append(leaf);
  // On a server the chain the client sent leaves out its own certificate.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) append(sk_X509_value(chain, i));
  return out;
}

PlainStream& Lowest(PlainStream& s) { return s; }
PlainStream& Lowest(TlsStream& s) { return s.next_layer(); }

// Shared between a streaming session and the writers handed out for it.
struct StreamState {
  std::atomic<bool> closed{false};
  std::atomic<std::size_t> queued{0};  // bytes written by the handler, not yet sent
  std::mutex mu;
  std::vector<std::function<void()>> on_close;
  bool fired = false;

  void Fire() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu);
      closed = true;
      if (fired) return;
      fired = true;
      callbacks.swap(on_close);
    }
    for (auto& cb : callbacks) cb();
  }
};

// What a completion keeps of its client: whether it has left, and who is to be told then.
struct LaterState {
  std::atomic<bool> gone{false};
  std::mutex mu;
  // Told when the client leaves, in order: the usual single one in place (a callback or a
  // listener), any more beside it.
  std::function<void()> on_gone;
  std::weak_ptr<ClientGoneListener> listener;
  std::vector<std::function<void()>> more_on_gone;
  bool fired = false;

  // Under `mu`, before Fire.
  bool FirstPlaceFree() const { return !on_gone && listener.expired() && more_on_gone.empty(); }
  void AddOnGone(std::function<void()> callback) {
    if (FirstPlaceFree()) {
      on_gone = std::move(callback);
    } else {
      more_on_gone.push_back(std::move(callback));
    }
  }

  void Fire() {
    std::function<void()> first;
    std::shared_ptr<ClientGoneListener> told;
    std::vector<std::function<void()>> more;
    {
      std::lock_guard lock(mu);
      gone = true;
      if (fired) return;
      fired = true;
      first.swap(on_gone);
      told = listener.lock();
      listener.reset();
      more.swap(more_on_gone);
    }
    if (first) first();
    if (told) told->OnClientLeft();
    for (auto& callback : more) callback();
  }
};

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>>,
                    public Deadlines::Watched,
                    public Sheddable {
 public:
  HttpSession(Core& core, std::shared_ptr<EventLoop> loop, Deadlines& deadlines,
              RequestPreparation* preparation, Stream stream, std::string proxy_source,
              std::shared_ptr<ConnectionTally::Admission> admitted)
      : core_(core),
        deadlines_(deadlines),
        preparation_(preparation),
        loop_(std::move(loop)),
        stream_(std::move(stream)),
        proxy_source_(std::move(proxy_source)),
        admitted_(std::move(admitted)) {
    beast::error_code ec;
    auto ep = Lowest(stream_).remote_endpoint(ec);
    if (!ec) remote_addr_ = EndpointText(ep);
    response_.AllowAnswerLater([this] { return MakeCompletion(); });
  }
  ~HttpSession() override {
    if (admitted_) admitted_->Detach();
  }

  // The server's count is at its cap and this connection has waited longest for a head: it
  // ends on its own thread.
  void Shed() override {
    loop_->Post([weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->Expire();
    });
  }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
  }

  // Called by writers from any thread, each with the state of its own stream (a kept-alive
  // connection may be streaming a later answer by then).
  // Nothing is taken once the server has ended (the connection has gone with it).
  bool StreamWrite(const std::shared_ptr<StreamState>& state, std::string data) {
    if (state->closed) return false;
    const std::size_t size = data.size();
    state->queued += size;
    const bool queued =
        loop_->Post([self = this->shared_from_this(), state, data = std::move(data)]() mutable {
          self->QueueData(state, std::move(data));
        });
    if (!queued) state->queued -= size;
    return queued;
  }
  void StreamAbort(const std::shared_ptr<StreamState>& state) {
    if (state->closed) return;
    loop_->Post([self = this->shared_from_this(), state] {
      if (state != self->stream_state_ || state->closed || self->close_queued_) return;
      self->stream_broken_ = true;  // the connection ends after what is queued
      self->close_queued_ = true;
      self->FlushQueue();
    });
  }
  void StreamClose(const std::shared_ptr<StreamState>& state, Headers trailers = {}) {
    if (state->closed) return;
    loop_->Post([self = this->shared_from_this(), state, trailers = std::move(trailers)] {
      self->QueueEnd(state, trailers);
    });
  }

 private:
  class Writer final : public StreamWriter {
   public:
    Writer(std::weak_ptr<HttpSession> session, std::shared_ptr<StreamState> state,
           std::shared_ptr<EventLoop> loop)
        : session_(std::move(session)), state_(std::move(state)), loop_(std::move(loop)) {}
    bool Write(std::string data) override {
      auto s = session_.lock();
      return s && s->StreamWrite(state_, std::move(data));
    }
    void Close() override {
      if (auto s = session_.lock()) s->StreamClose(state_);
    }
    void CloseWithTrailers(Headers trailers) override {
      if (auto s = session_.lock()) s->StreamClose(state_, std::move(trailers));
    }
    void Abort() override {
      if (auto s = session_.lock()) s->StreamAbort(state_);
    }
    bool Closed() const override {
      return state_->closed || session_.expired() || loop_->Ended();
    }
    std::size_t Queued() const override { return state_->queued; }
    void OnDrained(std::function<void()> callback) override {
      auto s = session_.lock();
      if (!s) return callback();
      const bool queued = loop_->WhileServed([&] {
        net::post(s->stream_.get_executor(),
                  [s, state = state_, callback = std::move(callback)]() mutable {
                    if (state != s->stream_state_) return callback();  // that stream has ended
                    s->WhenDrained(std::move(callback));
                  });
      });
      if (!queued) callback();  // the server has ended: nothing is left to drain
    }
    void OnClose(std::function<void()> callback) override {
      {
        std::lock_guard lock(state_->mu);
        if (!state_->fired) {
          state_->on_close.push_back(std::move(callback));
          return;
        }
      }
      callback();
    }

   private:
    std::weak_ptr<HttpSession> session_;
    std::shared_ptr<StreamState> state_;
    std::shared_ptr<EventLoop> loop_;  // the session's, which it may outlive
  };

  // One allocation per answer given later: the completion holds its own state.
  class Completion final : public AnswerCompletion {
   public:
    explicit Completion(std::shared_ptr<HttpSession> session) : session_(std::move(session)) {}
    ~Completion() override {
      if (done_.exchange(true)) return;
      session_->abandoned_ = true;
      session_->LaterStep(false);
    }
    void Complete() override {
      if (done_.exchange(true)) return;
      // On the connection's own thread a plain answer goes out from here: sending it calls
      // back no code of the caller's, which may still hold its own locks.
      session_->LaterStep(session_->OnItsThread() && session_->PlainAnswer());
    }
    // Once the server has ended, its workers are gone and so is the connection.
    bool RunOnWorker(std::function<void()> work) override {
      bool queued = false;
      session_->loop_->WhileServed([&] {
        queued = session_->loop_->HandToWorkers(*session_->core_.pool, std::move(work));
      });
      return queued;
    }
    bool ClientGone() const override { return state_.gone || session_->loop_->Ended(); }
    void OnClientGone(std::function<void()> callback) override {
      {
        std::lock_guard lock(state_.mu);
        if (!state_.fired && !session_->loop_->Ended()) {
          state_.AddOnGone(std::move(callback));
          return;
        }
      }
      callback();
    }
    void OnClientGone(std::weak_ptr<ClientGoneListener> listener) override {
      {
        std::lock_guard lock(state_.mu);
        if (!state_.fired && !session_->loop_->Ended() && state_.FirstPlaceFree()) {
          state_.listener = std::move(listener);
          return;
        }
      }
      AnswerCompletion::OnClientGone(std::move(listener));  // beside the first, or at once
    }
    // On the connection's thread: the client has left.
    void ClientLeft() { state_.Fire(); }

   private:
    std::shared_ptr<HttpSession> session_;
    LaterState state_;
    std::atomic<bool> done_{false};
  };

  class BodyStream final : public RequestBody {
   public:
    BodyStream(std::weak_ptr<HttpSession> session, std::shared_ptr<EventLoop> loop,
               std::uint64_t serial, const Headers* trailers)
        : session_(std::move(session)), loop_(std::move(loop)), serial_(serial),
          trailers_(trailers) {}
    // Once the server has ended, the request has ended with it: told at once.
    void Read(std::function<void(Result<std::string_view>)> deliver) override {
      const bool queued = loop_->WhileServed([&] {
        net::post(loop_->Context(), [session = session_.lock(), serial = serial_,
                                     deliver = std::move(deliver)]() mutable {
          if (!session || session->serial_ != serial) return deliver(Ended());
          session->BodyRead(std::move(deliver));
        });
      });
      if (!queued) deliver(Ended());
    }
    const Headers& Trailers() const override { return *trailers_; }

   private:
    static std::unexpected<Error> Ended() {
      return std::unexpected(Error("request body: the request has ended", ErrorKind::kClosed));
    }

    std::weak_ptr<HttpSession> session_;
    std::shared_ptr<EventLoop> loop_;  // the session's, which it may outlive
    std::uint64_t serial_;
    const Headers* trailers_;
  };

  // The step under way took longer than its limit: end the connection. Whatever operation
  // is pending ends with an error and takes the usual way out.
  void Expire() override {
    std::lock_guard lock(arming_read_);
    beast::error_code ec;
    Lowest(stream_).close(ec);
  }

  void Begin() {
    deadlines_.Watch(this->weak_from_this());
    if (admitted_) admitted_->Attach(this);
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      ExpireAfter(HeadTimeLeft());
      stream_.async_handshake(
          net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return self->Shutdown();
            const char* name =
                SSL_get_servername(self->stream_.native_handle(), TLSEXT_NAMETYPE_host_name);
            if (name) self->server_name_ = name;
            self->peer_certificates_der_ = PeerCertificatesDer(self->stream_.native_handle());
            if (AgreedOnHttp2(self->stream_.native_handle())) return self->ServeHttp2();
            self->ReadHeader();
          });
    } else {
      ReadHeader();
    }
  }

  // The next request: the last one's request and answer are cleared first (nothing of them
  // outlives the answer, nor the storage a large one needed).
  // The connection agreed on HTTP/2 (offered by listeners that serve it): its own session
  // serves it from now on.
  void ServeHttp2() {
    NoDeadline();
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      StartHttp2Session(core_, loop_, preparation_, std::move(stream_),
                        ConnectionFacts{remote_addr_, server_name_, peer_certificates_der_,
                                        proxy_source_});
    }
  }

  void ReadHeader() {
    reader_.Start(request_);
    response_.Reset();
    head_ = false;
    ++serial_;
    body_streaming_ = body_done_ = false;
    body_error_.reset();
    ClearKeepingSmallStorage(body_piece_);
    body_trailers_.Clear();
    ForgetLater();
    // A connection's first request is due from its start; a later one may keep the client
    // idle, and is due once its first byte is here (ReadUntil).
    head_begun_ = serial_ == 1;
    if (head_begun_) {
      ExpireAfter(HeadTimeLeft());
    } else {
      const auto now = Deadlines::Clock::now();
      ExpireAt(now + core_.options.idle_timeout);
      if (admitted_) admitted_->Waiting(now);
    }
    ReadUntil(Goal::kHeader);
  }

  // What is left of the first request's time: its head is due from the connection's start,
  // and the connection idles no longer than any other meanwhile.
  Deadlines::Clock::duration HeadTimeLeft() const {
    const Deadlines::Clock::duration limit =
        std::min<Deadlines::Clock::duration>(core_.options.head_timeout, core_.options.idle_timeout);
    return started_ + limit - Deadlines::Clock::now();
  }

  using Goal = RequestReader::Goal;

  void ReadUntil(Goal goal) {
    goal_ = goal;
    const RequestReader::Step step = reader_.Parse(goal);
    if (step == RequestReader::Step::kNeedMore) {
      // A head begun and not whole: due within its own limit from now on (one that comes
      // whole in its first read needs none).
      if (goal == Goal::kHeader && !head_begun_ && reader_.Begun()) {
        head_begun_ = true;
        ExpireAfter(core_.options.head_timeout);
      }
      return ReadSome();
    }
    // A worker that sent its answer at once begins the next read and may find the next request
    // already here: it goes on on the I/O thread, where every request begins (the inline
    // check, a streamed body's state, the I/O thread's own clients).
    if (!OnItsThread()) {
      net::post(stream_.get_executor(),
                [self = this->shared_from_this(), step, goal] { self->Reached(step, goal); });
      return;
    }
    Reached(step, goal);
  }

  void Reached(RequestReader::Step step, Goal goal) {
    if (step == RequestReader::Step::kRefused) return Refuse(reader_.refusal());
    goal == Goal::kHeader ? OnHeader() : OnMessage();
  }

  void ReadSome() {
    // The read begun while the last answer was awaited is this one: what it brings (or brought
    // already) goes to the reader, from a later turn of the loop when it is here (a request
    // handled from within this call could send its answer back into it).
    if (early_read_ == EarlyRead::kPending) {
      early_wanted_ = true;
      return;
    }
    if (early_read_ == EarlyRead::kDone) {
      net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->TakeEarlyRead(); });
      return;
    }
    auto space = reader_.ReadSpace();
    // In the session's own room: the loop's one recycled block per thread goes to the steps
    // that come and go meanwhile (a posted answer, the session store's reads).
    stream_.async_read_some(net::buffer(space.data(), space.size()),
                            sockets::UsingMemory(read_memory_, [self = this->shared_from_this()](
                                                                   beast::error_code ec, size_t n) {
                              self->reader_.Commit(n);
                              // A request body never ends with the connection: any end or
                              // failure here leaves nothing to answer.
                              if (ec) return self->Shutdown();
                              self->ReadUntil(self->goal_);
                            }));
  }

  void OnHeader() {
    ExpireAfter(core_.options.read_timeout);
    if (admitted_) admitted_->Busy();
    // Whatever decides on the request from here on (its body streamed or not) sees its path.
    SplitTarget(request_.target, request_.path, request_.raw_query);
    if (core_.options.stream_body && !reader_.Done() && core_.options.stream_body(request_)) {
      return BeginStreamedBody();
    }
    if (EqualsIgnoreCase(request_.headers.Get("Expect"), "100-continue") && !reader_.Done()) {
      out_.assign("HTTP/1.1 100 Continue\r\n\r\n");
      return WriteOut(&HttpSession::AfterContinue);
    }
    ReadUntil(Goal::kMessage);
  }

  void AfterContinue(beast::error_code ec) {
    if (ec) return Shutdown();
    ReadUntil(Goal::kMessage);
  }

  // A request whose handler runs once its head is read: what of the body came with the head
  // is parsed now; a body that came whole is handed over as usual, otherwise the handler reads
  // it through request.body_stream.
  void BeginStreamedBody() {
    reader_.Stream(&body_piece_, &body_trailers_);
    switch (reader_.Parse(Goal::kMessage)) {
      case RequestReader::Step::kRefused:
        return Refuse(reader_.refusal());
      case RequestReader::Step::kReached:
        // Trailers are never fields of the head: a body that has them is handed over as a
        // stream already ended, its trailers beside it.
        if (body_trailers_.Empty()) {
          request_.body = std::move(body_piece_);
          body_piece_.clear();
          return OnMessage();
        }
        body_done_ = true;
        break;
      case RequestReader::Step::kNeedMore:
        break;
    }
    body_streaming_ = true;
    body_started_ = Deadlines::Clock::now();
    body_bytes_ = 0;
    request_.body_stream =
        std::make_shared<BodyStream>(this->weak_from_this(), loop_, serial_, &body_trailers_);
    if (!body_done_ && EqualsIgnoreCase(request_.headers.Get("Expect"), "100-continue")) {
      out_.assign("HTTP/1.1 100 Continue\r\n\r\n");
      return WriteOut(&HttpSession::AfterStreamContinue);
    }
    OnMessage();
  }

  void AfterStreamContinue(beast::error_code ec) {
    if (ec) return Shutdown();
    OnMessage();
  }

  // On the I/O thread: the next piece of a streamed body for `deliver`.
  void BodyRead(std::function<void(Result<std::string_view>)> deliver) {
    if (body_deliver_) {
      return deliver(std::unexpected(Error("request body: a read is already under way",
                                           ErrorKind::kFailedPrecondition)));
    }
    if (!body_error_ && body_piece_.empty() && !body_done_) {
      if (drain_started_) {
        return deliver(std::unexpected(
            Error("request body: the answer has been sent", ErrorKind::kClosed)));
      }
      body_deliver_ = std::move(deliver);
      return ReadBody();
    }
    DeliverBody(deliver);
  }

  void DeliverBody(const std::function<void(Result<std::string_view>)>& deliver) {
    if (body_error_) return deliver(std::unexpected(*body_error_));
    if (!body_piece_.empty()) {
      deliver(std::string_view(body_piece_));
      body_piece_.clear();
      return;
    }
    deliver(std::string_view());
  }

  void ReadBody() {
    body_reading_ = true;
    ExpireAfter(BodyTimeLeft());
    auto space = reader_.ReadSpace();
    auto done = [self = this->shared_from_this()](beast::error_code ec, size_t n) {
      self->reader_.Commit(n);
      self->body_bytes_ += n;
      self->BodyBytes(ec);
    };
    // A plain socket's own read tries the socket first: the end of a client that sent its
    // last bytes and closed at once came with those bytes, and no further readiness tells of
    // it.
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      static_cast<PlainStream::Socket&>(stream_).async_read_some(
          net::buffer(space.data(), space.size()), std::move(done));
    } else {
      stream_.async_read_some(net::buffer(space.data(), space.size()), std::move(done));
    }
  }

  // A streamed body has the read limit for all of it, and a second more for each
  // kMinBodyBytesPerSecond bytes it has brought: a body trickled in is cut as a slow head is,
  // a large one sent at any useful rate is not.
  Deadlines::Clock::duration BodyTimeLeft() const {
    const auto earned = std::chrono::seconds(body_bytes_ / kMinBodyBytesPerSecond);
    return body_started_ + core_.options.read_timeout + earned - Deadlines::Clock::now();
  }

  void BodyBytes(beast::error_code ec) {
    body_reading_ = false;
    if (drain_started_) {
      // The answer went out meanwhile: what the client still sends is dropped.
      if (ec) return Shutdown();
      return DrainSome();
    }
    NoDeadline();
    if (ec) {
      body_error_ = Error("request body: the client closed the connection",
                          ErrorKind::kConnectionLost);
      if (answering_later_) ClientLeft();
    } else {
      switch (reader_.Parse(Goal::kMessage)) {
        case RequestReader::Step::kRefused:
          body_error_ = Error(reader_.refusal() == 413
                                  ? "request body larger than " +
                                        std::to_string(core_.options.max_body_bytes) + " bytes"
                                  : "request body malformed",
                              ErrorKind::kInvalidArgument, reader_.refusal());
          break;
        case RequestReader::Step::kReached:
          body_done_ = true;
          WatchClient();  // an answer awaited is watched for the client leaving from now on
          break;
        case RequestReader::Step::kNeedMore:
          if (body_piece_.empty()) return ReadBody();
          break;
      }
    }
    auto deliver = std::move(body_deliver_);
    body_deliver_ = nullptr;
    if (deliver) DeliverBody(deliver);
  }

  // -- Answers completed later -----------------------------------------------------------------

  std::shared_ptr<AnswerCompletion> MakeCompletion() {
    auto made = MakeRecycled<Completion>(this->shared_from_this());
    ForgetLater();
    completion_ = made;
    answering_later_ = true;
    later_steps_ = 0;
    abandoned_ = false;
    later_finished_ = false;
    return made;
  }

  void ForgetLater() {
    completion_.reset();
    answering_later_ = false;
    client_left_ = false;
  }

  // The handler has returned, or its completion was called (or let go): the answer goes once
  // both have happened; from the caller when `here` (on the I/O thread, where nothing forbids
  // it), else on a later turn of the loop, unless the server has ended meanwhile (the
  // connection has gone with it).
  void LaterStep(bool here) {
    if (later_steps_.fetch_add(1) + 1 != 2) return;
    if (here) return FinishLater();
    loop_->Post([self = this->shared_from_this()] { self->FinishLater(); });
  }

  bool OnItsThread() { return stream_.get_executor().running_in_this_thread(); }
  // An answer held whole: no stream, websocket or switched connection to hand over.
  bool PlainAnswer() const {
    return !response_.Streaming() && !response_.Upgrading() && !response_.Switching();
  }

  void FinishLater() {
    later_finished_ = true;
    watching_ = false;
    if (client_left_) return Shutdown();  // nobody is left to answer
    if (abandoned_) AnswerInternalError(response_);
    // The watch's read goes on as the read of the next request after an answer held whole;
    // the connection of any other answer is handed over or read otherwise: it is cancelled.
    // Bytes it brought already go to the reader (a switched connection takes them along).
    if (!PlainAnswer()) {
      if (early_read_ == EarlyRead::kPending) {
        ++watch_serial_;
        beast::error_code ignored;
        Lowest(stream_).cancel(ignored);
      } else if (early_read_ == EarlyRead::kDone) {
        GiveEarlyBytes();
      }
      early_read_ = EarlyRead::kNone;
    }
    AfterHandler(true);
  }

  // While the answer is awaited, a client that closes its connection is noticed: the read of
  // the next request begins now, and its end tells that the client has gone; bytes of a
  // request it pipelined are kept (the client is still there) until the reader asks for them.
  // The client's end may have come with its request already: the read that took the request
  // then left the socket marked as not empty, and this read is tried at once. Otherwise it
  // waits for the socket's next event, without a system call.
  void WatchClient() {
    if (later_finished_ || !answering_later_ || (body_streaming_ && !body_done_) || watching_ ||
        early_read_ != EarlyRead::kNone) {
      return;
    }
    watching_ = true;
    early_read_ = EarlyRead::kPending;
    early_wanted_ = false;
    stream_.async_read_some(
        net::buffer(peer_scratch_),
        sockets::UsingMemory(read_memory_, [self = this->shared_from_this(), serial = watch_serial_](
                                               beast::error_code ec, std::size_t n) {
          if (serial != self->watch_serial_) return;  // cancelled with its answer's hand-over
          self->EarlyReadDone(ec, n);
        }));
  }

  void EarlyReadDone(beast::error_code ec, std::size_t n) {
    early_read_ = EarlyRead::kDone;
    early_bytes_ = n;
    early_error_ = ec;
    if (early_wanted_) return TakeEarlyRead();
    if (later_finished_) return;  // the reader takes what came when it asks
    watching_ = false;
    if (ec == net::error::operation_aborted) return;
    if (ec) ClientLeft();
  }

  // What the read begun while the answer was awaited brought, for the reader.
  void TakeEarlyRead() {
    early_read_ = EarlyRead::kNone;
    early_wanted_ = false;
    GiveEarlyBytes();
    if (early_error_) return Shutdown();
    ReadUntil(goal_);
  }
  void GiveEarlyBytes() {
    if (early_bytes_ == 0) return;
    auto space = reader_.ReadSpace();  // room for a read's worth at least
    std::memcpy(space.data(), peer_scratch_, early_bytes_);
    reader_.Commit(early_bytes_);
    early_bytes_ = 0;
  }

  void ClientLeft() {
    client_left_ = true;
    // Callbacks run on this thread: they cancel work begun on its loop. A completion already
    // let go has nobody left to tell.
    if (auto completion = completion_.lock()) completion->ClientLeft();
  }

  // The request and the answer are the connection's own, filled anew for every request: one
  // request is handled at a time, and the next is read only once this one's answer is out.
  // The reader has put the request's line, fields and body in place.
  void OnMessage() {
    NoDeadline();  // the handler takes the time it needs
    Request& request = request_;
    version_ = static_cast<unsigned>(request.version);
    request.remote_addr = remote_addr_;
    request.io_context = &stream_.get_executor().context();
    request.tls = IsTls(stream_);
    // The reader began with the request cleared: what a plain connection has none of stays so.
    if (!server_name_.empty()) request.server_name = server_name_;
    if (!peer_certificates_der_.empty()) request.peer_certificates_der = peer_certificates_der_;
    if (!proxy_source_.empty()) request.proxy_source = proxy_source_;
    keep_alive_ = reader_.KeepAlive();
    head_ = request.method == "HEAD";

    if (core_.options.serve_inline && core_.options.serve_inline(request)) {
      return RunHandler(true);
    }
    if (preparation_ == nullptr) return HandOver();
    Prepare();
  }

  void Prepare() {
    HeldRequest held(this->shared_from_this(), [](void* session, bool on_io_thread) {
      static_cast<HttpSession*>(session)->Resumed(on_io_thread);
    });
    if (!preparation_->Prepare(request_, held)) HandOver();
  }

  // A request held by the preparation goes on.
  void Resumed(bool on_io_thread) {
    if (on_io_thread) return RunHandler(true);
    HandOver();
  }

  void HandOver() {
    // The task holds only `this` (small enough to be stored in place, with no allocation);
    // the session is kept alive by its own reference meanwhile, which the task takes over.
    handing_over_ = this->shared_from_this();
    auto task = [this] {
      const std::shared_ptr<HttpSession> self = std::move(handing_over_);
      RunHandler(false);
    };
    const bool queued = loop_->HandToWorkers(*core_.pool, task);
    if (!queued) {
      handing_over_.reset();
      SendPlain(503, keep_alive_);
    }
  }

  // On a worker, or on this connection's I/O thread for requests served inline.
  void RunHandler(bool on_io_thread) {
    try {
      core_.handler(request_, response_);
    } catch (const std::exception& e) {
      LogEscaped("handler", e.what());
      AnswerInternalError(response_);
    } catch (...) {
      LogEscaped("handler", "unknown exception");
      AnswerInternalError(response_);
    }
    if (response_.AnsweringLater()) {
      // The watch begins on the I/O thread (from here when this is it), unless the answer is
      // complete by then.
      if (on_io_thread) {
        WatchClient();
      } else {
        net::post(stream_.get_executor(),
                  [self = this->shared_from_this()] { self->WatchClient(); });
      }
      LaterStep(on_io_thread);
      return;
    }
    AfterHandler(on_io_thread);
  }

  // What the handler left in the answer goes out: a websocket, a stream or the answer itself.
  void AfterHandler(bool on_io_thread) {
    if (body_streaming_ && !on_io_thread) {
      // The body's state belongs to the I/O thread, which may be reading it now.
      net::post(stream_.get_executor(),
                [self = this->shared_from_this()] { self->AfterHandler(true); });
      return;
    }
    if (body_streaming_ && !body_done_) {
      // The body was not read to its end: the connection closes after the answer, the rest of
      // the body read and dropped meanwhile.
      keep_alive_ = false;
      draining_ = true;
    }
    if (response_.Upgrading() && request_.IsWebSocketUpgrade()) {
      net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Upgrade(); });
      return;
    }
    if (response_.Switching()) {
      net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->SwitchOver(); });
      return;
    }
    if (response_.Streaming()) {
      auto start = std::move(response_.StreamStart());
      stream_state_ = std::make_shared<StreamState>();
      // The head goes first, whoever writes the stream's pieces and from whatever thread. On
      // the I/O thread it is begun here: a step posted from the loop's own thread would wait
      // behind any piece another thread posts before this turn of the loop ends.
      if (on_io_thread) {
        SendStreamHeader();
      } else {
        net::post(stream_.get_executor(),
                  [self = this->shared_from_this()] { self->SendStreamHeader(); });
      }
      start(std::make_shared<Writer>(this->weak_from_this(), stream_state_, loop_));
      return;
    }
    if (on_io_thread) return Send();
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      if (SendAtOnce(false)) return;
    }
    net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Send(); });
  }

  // The head is written into the connection's output buffer; the body goes out from the
  // handler's answer itself, in the same gather write, so its bytes are not copied on the way.
  void Send() {
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      // Bytes of a pipelined request wait in the reader: its read, begun by an answer sent at
      // once, would serve it from within this call, and a long pipeline would nest deeper and
      // deeper. Those answers take the loop's turns instead.
      if (reader_.Buffered() == 0 && SendAtOnce(true)) return;
    }
    ComposeHead();
    ExpireAfter(core_.options.write_timeout);
    if (!body_follows_) return WriteOut(&HttpSession::AfterWrite);
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      if (response_.SharedFile() != nullptr && !response_.BodyParts()[0].empty()) {
        return SendWithFile();
      }
    }
    net::async_write(stream_, AnswerBuffers(), WholeWriteCalls,
                     WrittenThen(&HttpSession::AfterWrite));
  }

  // For a kept-alive plain connection whose answer is in memory: the answer is written from
  // here when the socket takes all of it at once (as it does for any answer of ordinary size),
  // and the next request's read is begun from here too. From a worker, the I/O thread is
  // neither woken nor handed anything; it sees the connection again when the next request
  // arrives. On the I/O thread, no write operation and no turn of the loop for its completion.
  // What the socket does not take at once is written by the I/O thread as usual.
  // False: nothing was done, the I/O thread sends the whole answer.
  bool SendAtOnce(bool on_io_thread) {
    if (!keep_alive_ || (response_.SharedFile() != nullptr && !response_.BodyParts()[0].empty())) {
      return false;
    }
    ComposeHead();
    const auto buffers = AnswerBuffers();
    std::size_t total = 0;
    for (const auto& buffer : buffers) total += buffer.size();
    beast::error_code ec;
    const std::size_t done = sockets::SendNow(stream_.native_handle(), buffers, ec);
    if (ec) {
      net::post(stream_.get_executor(),
                [self = this->shared_from_this(), ec] { self->AfterWrite(ec); });
      return true;
    }
    if (done < total) {
      net::post(stream_.get_executor(),
                [self = this->shared_from_this(), done] { self->SendRest(done); });
      return true;
    }
    // The read is begun here (on a worker, perhaps); its completion runs on the I/O thread. A
    // time limit that ends the connection waits until a worker has begun the read; on the I/O
    // thread, where the limits are checked, none can end it meanwhile.
    if (on_io_thread) {
      ReadHeader();
      return true;
    }
    std::lock_guard lock(arming_read_);
    ReadHeader();
    return true;
  }

  // On the I/O thread: the rest of an answer of which the first `done` bytes were written.
  void SendRest(std::size_t done) {
    auto buffers = AnswerBuffers();
    sockets::DropFront(buffers, done);
    ExpireAfter(core_.options.write_timeout);
    net::async_write(stream_, buffers, WholeWriteCalls, WrittenThen(&HttpSession::AfterWrite));
  }

  // The answer's bytes: its head and, when a body follows it, the body's two parts.
  std::array<net::const_buffer, 3> AnswerBuffers() const {
    if (!body_follows_) return {net::buffer(out_), net::const_buffer(), net::const_buffer()};
    const auto body = response_.BodyParts();
    return {net::buffer(out_), net::buffer(body[0]), net::buffer(body[1])};
  }

  // Writes the answer's head into `out_` and tells whether a body follows it.
  void ComposeHead() {
    const Response& response = response_;
    AnswerHead head;
    head.version = static_cast<int>(version_);
    head.status = response.Written() ? response.Status() : 200;
    head.keep_alive = keep_alive_;
    head.date = HttpDateNow();
    const bool bodiless = head.status < 200 || head.status == 204 || head.status == 304;
    const auto body = response.BodyParts();
    const std::size_t body_size = body[0].size() + body[1].size();
    if (!bodiless) {
      head.content_length = head_ && body_size == 0 ? HeadAnswerLength(response.SentHeaders())
                                                    : std::optional<std::uint64_t>(body_size);
      if (body_size > 0 && !response.SentHeaders().Has("Content-Type")) {
        head.content_type = DetectContentType(response.Body());
      }
    }
    ClearKeepingSmallStorage(out_);
    AppendAnswerHead(out_, head, response.SentHeaders());
    body_follows_ = !(bodiless || head_ || body_size == 0);
  }

  // An answer whose shared part lies in an in-memory file, on a plain connection: the head,
  // then the file's bytes sent by the kernel straight from the file, as far as the socket
  // takes them each time it has room, then the bytes written after them.
  void SendWithFile() {
    const auto shared = response_.BodyParts()[0];
    file_offset_ = static_cast<off_t>(shared.data() - response_.SharedFile()->Bytes().data());
    file_left_ = shared.size();
    WriteOut(&HttpSession::SendFileSome);
  }

  void SendFileSome(beast::error_code ec) {
    if (ec) return AfterWrite(ec);
    const int socket = stream_.native_handle();
    const int file = response_.SharedFile()->Descriptor();
    stream_.native_non_blocking(true, ec);
    if (ec) return AfterWrite(ec);
    while (file_left_ > 0) {
      const ssize_t sent = ::sendfile(socket, file, &file_offset_, file_left_);
      if (sent > 0) {
        file_left_ -= static_cast<std::size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The socket is full: on again once the peer has read some.
        return stream_.async_wait(net::socket_base::wait_write,
                                  WaitedFor{this->shared_from_this(), &HttpSession::SendFileSome});
      }
      // The file never ends early (it is sealed); an end here is a broken connection.
      return AfterWrite(sent < 0 ? beast::error_code(errno, beast::system_category())
                                 : beast::error_code(net::error::eof));
    }
    const auto written = response_.BodyParts()[1];
    if (written.empty()) return AfterWrite({});
    net::async_write(stream_, net::buffer(written), WrittenThen(&HttpSession::AfterWrite));
  }

  // An answer of the server's own: the status and its reason as plain text.
  void SendPlain(int status, bool keep_alive) {
    keep_alive_ = keep_alive;
    std::string body = std::to_string(status) + " " + std::string(StatusText(status));
    Headers headers;
    headers.Add("Content-Type", "text/plain; charset=utf-8");
    AnswerHead head;
    head.status = status;
    head.keep_alive = keep_alive;
    head.content_length = body.size();
    head.date = HttpDateNow();
    ClearKeepingSmallStorage(out_);
    AppendAnswerHead(out_, head, headers);
    // The header tells the body's length even for HEAD, where no body follows.
    if (!head_) out_.append(body);
    ExpireAfter(core_.options.write_timeout);
    WriteOut(&HttpSession::AfterWrite);
  }

  // Every write of the session but the answer's gather write goes through here: one buffer
  // and one completion type, so that the asynchronous write code exists once per stream type.
  // One write at a time.
  struct Written {
    std::shared_ptr<HttpSession> self;
    void (HttpSession::*then)(beast::error_code);
    void operator()(beast::error_code ec, std::size_t) const { ((*self).*then)(ec); }
  };
  // The same for a wait for room to write, which completes without a byte count.
  struct WaitedFor {
    std::shared_ptr<HttpSession> self;
    void (HttpSession::*then)(beast::error_code);
    void operator()(beast::error_code ec) const { ((*self).*then)(ec); }
  };
  // A write's completion in the session's own room for it: a write starts after the one
  // before has ended, so a steady run of answers allocates nothing for them.
  auto WrittenThen(void (HttpSession::*then)(beast::error_code)) {
    return sockets::UsingMemory(write_memory_, Written{this->shared_from_this(), then});
  }
  void WriteOut(void (HttpSession::*then)(beast::error_code)) {
    net::async_write(stream_, net::buffer(out_), WrittenThen(then));
  }

  void AfterWrite(beast::error_code ec) {
    if (!ec && !draining_ && keep_alive_) return ReadHeader();  // which clears them
    // Nothing of this request outlives its answer, nor the storage a large one needed.
    request_.Clear();
    response_.Reset();
    if (!ec && draining_) return Drain();
    Shutdown();
  }

  // Answers a request that cannot be served and ends the connection.
  void Refuse(int status) {
    draining_ = true;
    SendPlain(status, false);
  }

  // After a refusal the client may still be sending. Closing with its bytes unread would
  // reset the connection, and the reset can destroy the answer before the client reads it;
  // so stop sending, read and drop what arrives for a moment, then close.
  void Drain() {
    beast::error_code ignored;
    Lowest(stream_).shutdown(tcp::socket::shutdown_send, ignored);
    drain_ends_ = Deadlines::Clock::now() + kDrainMost;
    ExpireAfter(kDrainQuiet);
    drain_started_ = true;
    if (body_deliver_) {
      auto deliver = std::move(body_deliver_);
      body_deliver_ = nullptr;
      deliver(std::unexpected(Error("request body: the answer has been sent", ErrorKind::kClosed)));
    }
    // A body read under way goes on dropping what it reads (BodyBytes).
    if (!body_reading_) DrainSome();
  }
  void DrainSome() {
    // What is read is dropped: the drains on one thread share one buffer.
    thread_local char dropped[64 * 1024];
    Lowest(stream_).async_read_some(net::buffer(dropped), [self = this->shared_from_this()](
                                                              beast::error_code ec, size_t) {
      if (ec) {
        beast::error_code ignored;
        Lowest(self->stream_).close(ignored);
        return;
      }
      self->ExpireAt(std::min(Deadlines::Clock::now() + kDrainQuiet, self->drain_ends_));
      self->DrainSome();
    });
  }

  void SendStreamHeader() {
    const StreamOptions& framing = response_.StreamFraming();
    ended_ = close_queued_ = stream_broken_ = false;
    // An HTTP/1.0 client knows no chunks: a stream of no length ends with the connection.
    stream_until_close_ = !framing.content_length && version_ < 11;
    stream_chunked_ = !framing.content_length && !stream_until_close_;
    stream_length_ = framing.content_length.value_or(0);
    stream_sent_ = 0;
    stream_keep_alive_ = framing.keep_alive && keep_alive_ && (!body_streaming_ || body_done_) &&
                         !stream_until_close_;
    AnswerHead head;
    head.version = static_cast<int>(version_);
    head.status = response_.Written() ? response_.Status() : 200;
    head.keep_alive = stream_keep_alive_;
    head.chunked = stream_chunked_;
    head.content_length = framing.content_length;
    head.date = HttpDateNow();
    ClearKeepingSmallStorage(out_);
    AppendAnswerHead(out_, head, response_.SentHeaders());
    NoDeadline();
    writing_ = true;
    WriteOut(&HttpSession::AfterStreamHeader);
  }

  void AfterStreamHeader(beast::error_code ec) {
    writing_ = false;
    if (ec) return EndStream(false);
    // While a streamed request body is still read, its reads tell when the peer has gone.
    if (!body_streaming_ || body_done_) {
      if (stream_keep_alive_) {
        WatchStreamPeer();
      } else {
        WatchPeer();
      }
    }
    FlushQueue();
  }

  // The peer of a kept-alive stream may send its next request meanwhile: nothing is read, the
  // socket is only looked at for its end.
  void WatchStreamPeer() {
    if (ended_ || watching_) return;
    watching_ = true;
    Lowest(stream_).async_peek(sockets::UsingMemory(
        watch_memory_, [self = this->shared_from_this(), serial = watch_serial_](beast::error_code ec) {
          if (serial != self->watch_serial_ || self->ended_) return;
          self->watching_ = false;
          if (ec == net::error::operation_aborted) return;
          // Bytes of the next request wait their turn; the end or a failure ends the stream.
          if (ec) self->EndStream(false);
        }));
  }

  void StopWatching() {
    ++watch_serial_;
    if (!watching_) return;
    watching_ = false;
    beast::error_code ignored;
    Lowest(stream_).cancel(ignored);
  }

  // A streamed answer reads nothing more; a read that ends tells that the peer has gone.
  void WatchPeer() {
    stream_.async_read_some(net::buffer(peer_scratch_),
                            [self = this->shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->EndStream(false);
                              self->WatchPeer();
                            });
  }

  // On the I/O thread: a piece the handler wrote, framed as its stream is.
  void QueueData(const std::shared_ptr<StreamState>& state, std::string data) {
    const std::size_t size = data.size();
    if (state != stream_state_ || state->closed || close_queued_) {
      state->queued -= size;
      return;
    }
    std::string frame;
    if (stream_chunked_) {
      frame = ChunkFrame(data);
    } else if (stream_until_close_) {
      frame = std::move(data);
    } else {
      // The length was promised: bytes past it are not sent, and the connection ends after.
      const std::uint64_t room = stream_length_ - stream_sent_;
      if (size > room) {
        stream_broken_ = true;
        data.resize(static_cast<std::size_t>(room));
      }
      stream_sent_ += data.size();
      frame = std::move(data);
    }
    if (head_) frame.clear();  // a HEAD request gets the head alone
    queue_.push_back(std::move(frame));
    queue_sizes_.push_back(size);
    FlushQueue();
  }

  void QueueEnd(const std::shared_ptr<StreamState>& state, const Headers& trailers) {
    if (state != stream_state_ || state->closed || close_queued_) return;
    if (stream_chunked_) {
      if (!head_) {
        queue_.push_back(trailers.Empty() ? std::string("0\r\n\r\n") : LastChunk(trailers));
        queue_sizes_.push_back(0);
      }
    } else if (!stream_until_close_ && stream_sent_ != stream_length_ && !head_) {
      stream_broken_ = true;  // short of its length: the client sees the connection end
    }
    close_queued_ = true;
    FlushQueue();
  }

  void FlushQueue() {
    if (writing_ || stream_state_->closed) return;
    while (!queue_.empty() && queue_.front().empty()) {  // nothing to send for it
      stream_state_->queued -= queue_sizes_.front();
      queue_.pop_front();
      queue_sizes_.pop_front();
    }
    if (queue_.empty()) {
      if (close_queued_) EndStream(true);
      return;
    }
    writing_ = true;
    ExpireAfter(core_.options.write_timeout);
    out_ = std::move(queue_.front());
    queue_.pop_front();
    chunk_size_ = queue_sizes_.front();
    queue_sizes_.pop_front();
    WriteOut(&HttpSession::AfterChunk);
  }

  void AfterChunk(beast::error_code ec) {
    writing_ = false;
    stream_state_->queued -= chunk_size_;
    chunk_size_ = 0;
    NoDeadline();
    if (ec) return EndStream(false);
    if (queue_.empty()) RunDrained();
    FlushQueue();
  }

  // On the I/O thread: `callback` runs once nothing written is waiting (or the stream ended).
  void WhenDrained(std::function<void()> callback) {
    if ((queue_.empty() && !writing_) || ended_) return callback();
    on_drained_.push_back(std::move(callback));
  }
  void RunDrained() {
    auto callbacks = std::move(on_drained_);
    on_drained_.clear();
    for (auto& callback : callbacks) callback();
  }

  // `finished`: every piece went out after the handler closed the stream.
  void EndStream(bool finished) {
    if (ended_) return;
    ended_ = true;
    queue_.clear();
    queue_sizes_.clear();
    RunDrained();
    const bool go_on = finished && stream_keep_alive_ && !stream_broken_;
    if (stream_keep_alive_) StopWatching();
    if (!go_on) Shutdown();
    auto state = stream_state_;
    state->closed = true;
    // Callbacks run off the I/O thread: they may take locks of their owners.
    if (!core_.pool->TrySubmit([state] { state->Fire(); })) state->Fire();
    if (!go_on) return;
    ReadHeader();
  }

  // The answer's head, then the connection goes to whoever switched it.
  void SwitchOver() {
    AnswerHead head;
    head.version = static_cast<int>(version_);
    head.status = response_.Written() ? response_.Status() : 101;
    head.keep_alive = true;  // the connection stays open: its Connection field is the handler's
    head.date = HttpDateNow();
    ClearKeepingSmallStorage(out_);
    AppendAnswerHead(out_, head, response_.SentHeaders());
    ExpireAfter(core_.options.write_timeout);
    WriteOut(&HttpSession::AfterSwitchHead);
  }

  void AfterSwitchHead(beast::error_code ec) {
    if (ec) return Shutdown();
    NoDeadline();  // the new protocol keeps its own time
    auto take = std::move(response_.SwitchTaker());
    response_.SwitchTaker() = nullptr;
    StartRawConnection(loop_, deadlines_, std::move(stream_), reader_.TakeBuffered(),
                       std::move(take));
  }

  void Upgrade() {
    NoDeadline();  // the websocket keeps its own time limits
    auto handlers = std::move(*response_.WebSocketHandlersSlot());
    StartWebSocket(core_, loop_, std::move(stream_), request_, std::move(handlers));
  }

  void Shutdown() {
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // No wait for the peer's close_notify: close the socket at once. The session of a
      // finished handshake is marked as shut all the same: OpenSSL drops a session from its
      // cache when its connection goes unshut, and a TLS 1.2 client that takes no tickets
      // could then never resume.
      if (SSL* ssl = stream_.native_handle(); SSL_is_init_finished(ssl)) {
        SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
      }
      Lowest(stream_).shutdown(tcp::socket::shutdown_both, ec);
    } else {
      stream_.shutdown(tcp::socket::shutdown_send, ec);
    }
    Lowest(stream_).close(ec);
  }

  Core& core_;
  Deadlines& deadlines_;
  RequestPreparation* preparation_;  // this I/O thread's; null: none
  // Kept until the stream has gone: the stream's socket belongs to the loop's services.
  std::shared_ptr<EventLoop> loop_;
  Stream stream_;
  RequestReader reader_{core_.options.max_header_bytes, core_.options.max_body_bytes};
  Request request_;
  Response response_;
  std::string out_;  // the bytes being written (an answer's head, or all of it)
  sockets::HandlerMemory read_memory_;   // for the read under way (ReadSome)
  sockets::HandlerMemory write_memory_;  // for the write under way (WrittenThen)
  sockets::HandlerMemory watch_memory_;  // for the look at a client that is only watched
  std::string remote_addr_;
  std::string server_name_;
  std::vector<std::string> peer_certificates_der_;
  std::string proxy_source_;
  std::shared_ptr<ConnectionTally::Admission> admitted_;  // null: not counted
  const Deadlines::Clock::time_point started_ = Deadlines::Clock::now();
  bool head_begun_ = false;  // the deadline of the head under way is set
  // The session's reference to itself while its request waits for a worker.
  std::shared_ptr<HttpSession> handing_over_;
  // Held by a worker while it begins the next read, and by the time limit's end of the
  // connection, so that the socket is not closed under the read's start.
  std::mutex arming_read_;
  bool body_follows_ = false;  // of the answer being sent
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_ = false;
  Goal goal_ = Goal::kHeader;
  bool draining_ = false;
  // An answer sent from a file: where the next byte of the file is, and how many are left.
  off_t file_offset_ = 0;
  std::size_t file_left_ = 0;
  // An answer completed later: whether one is awaited, its completion while someone holds it,
  // and whether the client left meanwhile.
  bool answering_later_ = false;
  std::weak_ptr<Completion> completion_;
  bool client_left_ = false;
  std::atomic<int> later_steps_{0};
  std::atomic<bool> abandoned_{false};
  bool later_finished_ = false;
  bool watching_ = false;
  // The read of the next request, begun as the watch of a client whose answer is awaited: its
  // bytes (into peer_scratch_) or its error are kept until the reader asks for them.
  enum class EarlyRead { kNone, kPending, kDone };
  EarlyRead early_read_ = EarlyRead::kNone;
  bool early_wanted_ = false;  // the reader waits for it
  std::size_t early_bytes_ = 0;
  beast::error_code early_error_;
  std::uint64_t watch_serial_ = 0;
  // A request body read as the handler asks for it
  std::uint64_t serial_ = 0;  // requests begun on the connection
  bool body_streaming_ = false;
  bool body_done_ = false;
  bool body_reading_ = false;
  bool drain_started_ = false;
  Deadlines::Clock::time_point body_started_;
  std::uint64_t body_bytes_ = 0;  // read from the socket since the streamed body began
  std::string body_piece_;
  Headers body_trailers_;
  std::optional<Error> body_error_;
  std::function<void(Result<std::string_view>)> body_deliver_;
  // Streaming
  std::shared_ptr<StreamState> stream_state_;
  std::deque<std::string> queue_;
  std::deque<std::size_t> queue_sizes_;  // the handler's bytes in each queued frame
  std::size_t chunk_size_ = 0;           // of the frame being written
  std::vector<std::function<void()>> on_drained_;
  bool stream_chunked_ = true;
  bool stream_until_close_ = false;  // no length, no chunks: the body ends with the connection
  bool stream_keep_alive_ = false;
  bool stream_broken_ = false;  // more or less than the length promised was written
  std::uint64_t stream_length_ = 0;
  std::uint64_t stream_sent_ = 0;
  bool writing_ = false;
  bool close_queued_ = false;
  bool ended_ = false;
  char peer_scratch_[512];
  Deadlines::Clock::time_point drain_ends_{};  // the latest close of a drain under way
};

}  // namespace

namespace detail {

void StartHttpSession(Core& core, const std::shared_ptr<EventLoop>& loop, Deadlines& deadlines,
                      RequestPreparation* preparation, PlainStream stream,
                      std::string proxy_source,
                      std::shared_ptr<ConnectionTally::Admission> admitted) {
  std::make_shared<HttpSession<PlainStream>>(core, loop, deadlines, preparation,
                                             std::move(stream), std::move(proxy_source),
                                             std::move(admitted))
      ->Start();
}

void StartHttpSession(Core& core, const std::shared_ptr<EventLoop>& loop, Deadlines& deadlines,
                      RequestPreparation* preparation, TlsStream stream,
                      std::string proxy_source,
                      std::shared_ptr<ConnectionTally::Admission> admitted) {
  std::make_shared<HttpSession<TlsStream>>(core, loop, deadlines, preparation, std::move(stream),
                                           std::move(proxy_source), std::move(admitted))
      ->Start();
}

}  // namespace detail

void HeldRequest::Resume(bool on_io_thread) {
  const std::shared_ptr<void> connection = std::move(connection_);
  if (connection) resume_(connection.get(), on_io_thread);
}

}  // namespace orv::platform::http
