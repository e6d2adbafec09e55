#include "gatewaylib/proxy/forwarding.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <future>
#include <mutex>

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/middleware/request_tracing.hpp"
#include "gatewaylib/proxy/answer_fields.hpp"
#include "gatewaylib/proxy/answer_handlers.hpp"
#include "gatewaylib/proxy/header_remove_list.hpp"
#include "gatewaylib/middleware/record_hit.hpp"
#include "gatewaylib/proxy/success_handler.hpp"
#include "gatewaylib/proxy/upgrade.hpp"
#include "gatewaylib/proxy/upstream_loops.hpp"
#include "gatewaylib/proxy/upstream_transport.hpp"
#include "gatewaylib/request/field_lists.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "gatewaylib/request/real_ip.hpp"
#include "lib/netaddr/host_port.hpp"
#include "platform/http/client/raw_join.hpp"
#include "platform/http/message/recycled.hpp"
#include "platform/http/server/server.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using platform::http::UpstreamFailure;

log::Entry ForwardLog() { return log::Get().WithField("prefix", "proxy"); }

// The most bytes of a streamed request body one exchange has held at once.
std::atomic<std::size_t> peak_body_bytes{0};

// With no upstream time limit set (proxy_default_timeout 0, no hard timeout), an upstream that
// never answers holds its client no longer than the front holds an idle connection.
const std::chrono::milliseconds kFrontIdle = platform::http::ServerOptions{}.idle_timeout;

// The gateway's idle-connection settings, where set, for the client of an I/O thread.
platform::http::UpstreamClientOptions ClientOptions(const config::Config& conf) {
  platform::http::UpstreamClientOptions options;
  if (conf.MaxIdleConnsPerHost > 0) options.max_idle_per_host = conf.MaxIdleConnsPerHost;
  if (conf.MaxIdleConns > 0) options.max_idle = conf.MaxIdleConns;
  options.head_wait_limit = kFrontIdle;
  return options;
}

// The upstream client of `loop`, the calling thread's.
platform::http::UpstreamClient& LoopClient(boost::asio::io_context& loop, const ApiRuntime& api) {
  return LoopUpstreamClient(loop, *api.spec->GlobalConfig);
}

// The value of a Content-Length text as std::stoull reads it; the usual text of digits alone is
// read without a copy or a call into the C library.
unsigned long long LengthValue(std::string_view text) {
  unsigned long long value = 0;
  const char* end = text.data() + text.size();
  const auto read = std::from_chars(text.data(), end, value);
  return read.ec == std::errc() && read.ptr == end ? value : std::stoull(std::string(text));
}


// What the relay reads of an upstream's head besides the fields it copies, gathered in one
// pass over them: the trailer names its "Trailer" fields announce, and the value of the first
// Content-Length and Content-Type field (empty when none).
struct HeadFacts {
  explicit HeadFacts(const platform::http::Headers& headers) {
    using platform::http::EqualsIgnoreCase;
    bool length_seen = false;
    bool type_seen = false;
    for (const auto& field : headers.All()) {
      if (EqualsIgnoreCase(field.name, "Trailer")) {
        request::ForEachItem(field.value, [&](std::string_view name) {
          announced_trailers.append(announced_trailers.empty() ? "" : ", ").append(name);
        });
      } else if (!length_seen && EqualsIgnoreCase(field.name, "Content-Length")) {
        length_seen = true;
        length = field.value;
      } else if (!type_seen && EqualsIgnoreCase(field.name, "Content-Type")) {
        type_seen = true;
        type = field.value;
      }
    }
  }

  std::string announced_trailers;  // joined by ", "
  std::string_view length;
  std::string_view type;
};

// The API's runtime for as long as an exchange needs it: the one its chain holds, shared (a
// copy would take a reference to each of its parts, which every I/O thread's requests share);
// a copy for a runtime that no chain holds.
std::shared_ptr<const ApiRuntime> HoldRuntime(const ApiRuntime& api) {
  if (auto shared = api.weak_from_this().lock()) return shared;
  return std::make_shared<const ApiRuntime>(api);
}

// One exchange: from the upstream's answer to the client's.
class Relay : public platform::http::UpstreamReceiver,
              public platform::http::ClientGoneListener,
              public std::enable_shared_from_this<Relay> {
 public:
  Relay(const ApiRuntime& api, platform::http::Request& request,
        platform::http::Response& response, std::shared_ptr<ctx::RequestContext> context,
        std::shared_ptr<platform::http::AnswerCompletion> completion,
        std::shared_ptr<apispec::Breaker> breaker)
      : held_api_(HoldRuntime(api)),
        api_(*held_api_),
        request_(request),
        response_(response),
        held_context_(std::move(context)),
        context_(*held_context_),
        completion_(std::move(completion)),
        breaker_(std::move(breaker)),
        timed_(middleware::RecordsLatency(*api_.spec)),
        started_(timed_ ? std::chrono::steady_clock::now()
                        : std::chrono::steady_clock::time_point()) {}

  platform::http::UpstreamClient* client = nullptr;
  // The loop of the client's connection, when an I/O thread read the request (and the answer
  // can come later): exchanges and protocol switches run there.
  boost::asio::io_context* loop = nullptr;
  platform::http::UpstreamExchange exchange;

  // Sends on the client of the calling thread's loop, the one that read the request (already
  // set where the request was prepared on that thread). `make` gives the request: made in the
  // call's own parameter, it is not moved once more.
  template <class MakeRequest>
  void SendFromLoop(MakeRequest&& make) {
    if (client == nullptr) client = &LoopClient(*loop, api_);
    exchange = client->Send(make(), shared_from_this());
    if (request_.body_stream) FeedBody(request_.body_stream, middleware::RecordsRawRequest(*api_.spec, context_));
  }

  // A request body that streams in from the client: fed to the exchange piece by piece, at
  // most one piece written and one more read ahead at a time, so that a body of any size passes
  // in bounded memory. With `keep_body` the pieces are kept in the request for its record.
  void FeedBody(std::shared_ptr<platform::http::RequestBody> body, bool keep_body) {
    body_in_ = std::move(body);
    keep_body_ = keep_body;
    ReadPiece();
  }

  void OnBodyDrained() override {
    undrained_ = false;
    undrained_bytes_ = 0;
    if (!body_in_ || held_piece_.empty() || exchange_over_) return;
    WritePiece(std::move(held_piece_));
    held_piece_.clear();
    ReadPiece();
  }

  // Ends the exchange, from any thread.
  void CancelSoon() {
    auto self = shared_from_this();
    if (loop != nullptr) {
      // After the send, which was posted to the same loop before any cancel could be.
      boost::asio::post(*loop, [self] { self->exchange.Cancel(); });
    } else {
      client->Post([self] { self->exchange.Cancel(); });
    }
  }

  // The client has closed its connection: the exchange is let go.
  void OnClientLeft() override { CancelSoon(); }

  // Set when the request asks to switch protocols.
  bool upgrade = false;
  // Told the answer when it is relayed whole (the response cache's); dropped for an answer
  // that streams.
  std::shared_ptr<const middleware::AnswerTap> tap;
  // For a Response that cannot answer later: set before the exchange begins.
  std::unique_ptr<std::promise<void>> done;

  // The head is copied into the client's answer (and the analytics record) as it comes.
  bool ReadsHeadInPlace() const override { return true; }

  void OnHead(platform::http::UpstreamHead head) override {
    if (timed_) head_at_ = std::chrono::steady_clock::now();
    if (api_.spec->GlobalConfig->EnableAnalytics) {
      answer_head_ = "HTTP/1.1 " + std::to_string(head.status) + " " + head.reason + "\r\n";
      for (const auto& field : head.headers.All()) {
        answer_head_ += std::string(field.name) + ": " + std::string(field.value) + "\r\n";
      }
      answer_head_ += "\r\n";
    }
    if (breaker_) head.status / 100 == 5 ? breaker_->Fail() : breaker_->Success();
    if (upgrade) return RefuseUpgrade(head.status);
    const HeadFacts facts(head.headers);
    const request::HopFilter hop(head.headers, false);
    auto& out = response_.Header();
    if (api_.spec->GlobalConfig->CloseConnections) out.Set("Connection", "close");
    CopyAnswerFields(head.headers, hop, RateLimitFields::For(context_, api_.spec->def().APIID),
                     out);
    if (!facts.announced_trailers.empty()) out.Set("Trailer", facts.announced_trailers);
    status_ = head.status;
    // What the client is sent: a field the upstream's "Connection" named is not.
    const auto sent = [&](std::string_view name, std::string_view value) {
      return hop.Drops(name) ? std::string_view() : value;
    };
    std::string_view length = sent("Content-Length", facts.length);
    bool event_stream = sent("Content-Type", facts.type).starts_with("text/event-stream");
    if (event_stream) tap.reset();
    bool small = !length.empty() && length.size() < 8 && LengthValue(length) <= kWholeAnswerLimit;
    // Response handlers work on the answer held whole; an answer to HEAD has no body, only
    // the head with the upstream's own length (which the front keeps for HEAD).
    const bool held = !api_.response_handlers.empty() || tap ||
                      (request_.method.size() == 4 && request_.method == "HEAD");
    if (!held &&
        (event_stream || api_.spec->GlobalConfig->HttpServerOptions.FlushInterval > 0 || !small)) {
      StartStreaming();
    } else {
      // Filled in the connection's own body storage and handed back whole: neither a copy
      // nor an allocation of its own.
      whole_ = response_.TakeBodyStorage();
    }
    // Copied from by now: the fields' room serves the client's next heads.
    client->KeepSpareHeaders(std::move(head.headers));
  }

  bool OnBody(std::string_view piece) override {
    if (upgrade) return false;  // refused: the exchange is being cancelled
    if (!streaming_) {  // the answer held whole is this thread's alone (see mu_)
      whole_.append(piece);
      if (whole_.size() <= kWholeAnswerLimit || !api_.response_handlers.empty()) return true;
      tap.reset();
      StartStreaming();
      return true;  // kept in pending_ until the writer comes
    }
    std::lock_guard lock(mu_);
    if (!writer_) {
      pending_.emplace_back(piece);
      return true;
    }
    if (!writer_->Write(std::string(piece))) {
      // The client has gone: nothing more is read from the upstream.
      CancelSoon();
      return false;
    }
    if (writer_->Queued() > kWholeAnswerLimit) {
      auto self = shared_from_this();
      writer_->OnDrained([self] { self->client->Post([self] { self->exchange.ResumeBody(); }); });
      return false;
    }
    return true;
  }

  void OnEnd(platform::http::Headers trailers) override {
    if (finished_ && upgrade) return;
    exchange_over_ = true;  // an answer that came before the whole body: the rest is dropped
    if (!streaming_) {  // the answer held whole is this thread's alone (see mu_); no trailers
      if (RunResponseHandlers()) return Finish();
      if (tap) (*tap)(status_, response_.Header(), whole_);
      response_.WriteHeader(status_);
      const bool recorded = !answer_head_.empty();  // with analytics: the record keeps the answer
      if (recorded) answer_head_ += whole_;
      response_.WriteOwned(std::move(whole_));  // the body is handed over, not copied
      Record(status_, recorded ? &answer_head_ : nullptr);
      Finish();
      return;
    }
    std::lock_guard lock(mu_);
    ended_ = true;
    trailers_ = std::move(trailers);
    if (writer_) writer_->CloseWithTrailers(std::move(trailers_));
  }

  void OnError(platform::http::UpstreamError error) override {
    std::lock_guard lock(mu_);
    if (finished_ && upgrade) return;
    exchange_over_ = true;
    // The client's body ended early, or the client has gone: nothing more is to be read.
    if (body_error_ || error.failure == UpstreamFailure::kCanceled) body_in_.reset();
    if (body_error_ && !head_seen() && body_error_->code >= 400) {
      // The client's body was refused (too large, malformed): that is the answer.
      middleware::Exchange x{request_, response_, context_, *api_.context};
      const int status = body_error_->code;
      middleware::HandleError(x, *api_.templates, std::string(platform::http::StatusText(status)),
                              status, true);
      Finish();
      return;
    }
    if (breaker_ && !head_seen()) breaker_->Fail();
    if (streaming_) {  // the client has the head already: the answer ends broken
      ForwardLog().Error("http: proxy error during body copy: " + error.message);
      ended_ = true;
      broken_ = true;
      if (writer_) writer_->Abort();
      return;
    }
    ForwardLog()
        .WithField("user_ip", request::RequestIPHops(request_))
        .WithField("api_id", api_.spec->def().APIID)
        .Error("http: proxy error: " + error.message);
    auto [status, message] = UpstreamErrorReply(error.failure);
    if (status_ != 0) {
      status = 500;
      message = "There was a problem proxying the request";
    }
    if (error.failure == UpstreamFailure::kHeaderTimeout &&
        api_.spec->def().Proxy.ServiceDiscovery.UseDiscoveryService) {
      ForwardLog().Debug("[PROXY] [SERVICE DISCOVERY] Upstream host failed, refreshing host list");
      if (api_.director_state) api_.director_state->ServiceCache.Forget();
    }
    middleware::Exchange x{request_, response_, context_, *api_.context};
    middleware::HandleError(x, *api_.templates, message, status, true);
    Finish();
  }

  // The upstream switched: its head goes to the client as it is (after the headers the
  // gateway has set), then the two connections are joined on the client's loop.
  void OnUpgraded(platform::http::UpstreamHead head,
                  platform::http::UpstreamTunnel tunnel) override {
    std::lock_guard lock(mu_);
    if (breaker_) breaker_->Success();
    status_ = head.status;
    if (loop == nullptr) {
      tunnel.Close();
      ErrorReply("can't switch protocols: the client's connection cannot be handed over", 500);
      return;
    }
    for (const auto& field : head.headers.All()) response_.Header().Add(field.name, field.value);
    response_.WriteHeader(head.status);
    Record(head.status, nullptr);
    response_.SwitchProtocols(
        [tunnel = std::move(tunnel), loop = loop](
            std::shared_ptr<platform::http::RawConnection> connection) mutable {
          platform::http::PumpBothWays(std::move(tunnel), std::move(connection), *loop);
        });
    Finish();
  }

 private:
  bool head_seen() const { return status_ != 0; }

  void ReadPiece() {
    if (reading_) return;
    reading_ = true;
    // The read keeps the relay: once the exchange has ended, nothing else may. Every read is
    // answered (at the latest with an error when the connection ends or times out).
    body_in_->Read([self = shared_from_this()](Result<std::string_view> piece) {
      self->OnPiece(piece);
    });
  }

  // On the loop: the next piece of the client's body, its end, or what ended it early.
  void OnPiece(const Result<std::string_view>& piece) {
    reading_ = false;
    if (!body_in_) return;
    if (!piece || piece->empty()) {
      if (!piece) body_error_ = piece.error();
      if (!exchange_over_) {
        piece ? exchange.EndBody(body_in_->Trailers()) : exchange.Cancel();
      }
      body_in_.reset();
      if (answer_waits_) Finish();
      return;
    }
    if (exchange_over_) {  // the answer is in: the rest of the body is read and dropped
      held_piece_.clear();
      ReadPiece();
      return;
    }
    if (undrained_) {  // one piece is on its way already: this one waits for it
      held_piece_.assign(*piece);
      HoldBodyBytes(undrained_bytes_ + held_piece_.size());
      return;
    }
    WritePiece(std::string(*piece));
    ReadPiece();
  }

  void WritePiece(std::string piece) {
    if (keep_body_) request_.body.append(piece);
    undrained_ = true;
    undrained_bytes_ = piece.size();
    HoldBodyBytes(undrained_bytes_);
    if (!exchange.WriteBody(std::move(piece))) body_in_.reset();
  }

  static void HoldBodyBytes(std::size_t bytes) {
    std::size_t peak = peak_body_bytes.load(std::memory_order_relaxed);
    while (bytes > peak && !peak_body_bytes.compare_exchange_weak(peak, bytes)) {
    }
  }

  // An upstream that answers a switch request without switching: the answer is not passed on.
  void RefuseUpgrade(int upstream_status) {
    std::lock_guard lock(mu_);
    status_ = upstream_status;
    ErrorReply(std::string(kUpgradeRefusedMessage), 500);
    CancelSoon();
  }

  void ErrorReply(const std::string& message, int status) {
    ForwardLog().Error("http: proxy error: " + message);
    middleware::Exchange x{request_, response_, context_, *api_.context};
    middleware::HandleError(x, *api_.templates, message, status, true);
    Finish();
  }

  // The API's response handlers on the answer held whole; true when a response hook has
  // written the reply itself.
  bool RunResponseHandlers() {
    if (api_.response_handlers.empty()) return false;
    middleware::Exchange x{request_, response_, context_, *api_.context};
    middleware::UpstreamResponse answer{status_, response_.Header(), whole_};
    return proxy::RunResponseHandlers(api_, x, answer);
  }

  void StartStreaming() {
    std::lock_guard lock(mu_);
    StartStreamingLocked();
  }

  void StartStreamingLocked() {
    if (streaming_) return;
    streaming_ = true;
    if (!whole_.empty()) pending_.push_back(std::move(whole_));
    response_.WriteHeader(status_);
    Record(status_, nullptr);
    auto self = shared_from_this();
    response_.StartStream([self](std::shared_ptr<platform::http::StreamWriter> writer) {
      std::lock_guard lock(self->mu_);
      self->writer_ = std::move(writer);
      for (auto& piece : self->pending_) self->writer_->Write(std::move(piece));
      self->pending_.clear();
      if (self->broken_) {
        self->writer_->Abort();
      } else if (self->ended_) {
        self->writer_->CloseWithTrailers(std::move(self->trailers_));
      }
    });
    Finish();
  }

  // Before the answer is completed: the request is the connection's until then.
  void Record(int code, const std::string* answer) {
    if (!timed_) return;  // middleware::RecordHit would record nothing (RecordsLatency)
    auto now = std::chrono::steady_clock::now();
    auto ms = [](auto d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    middleware::Latency latency{ms(now - started_), head_at_ ? ms(*head_at_ - started_) : ms(now - started_)};
    middleware::RecordHit(request_, context_, *api_.context, latency, code, answer);
  }

  void Finish() {
    if (finished_) return;
    if (body_in_ && !streaming_) {
      // An answer that came before the client's whole body goes once the rest of the body has
      // been read (and dropped): the client's connection then carries its next request,
      // instead of being closed with the body unread.
      answer_waits_ = true;
      held_piece_.clear();
      ReadPiece();
      return;
    }
    finished_ = true;
    if (completion_) {
      completion_->Complete();
    } else {
      done->set_value();
    }
  }

  std::shared_ptr<const ApiRuntime> held_api_;
  const ApiRuntime& api_;
  platform::http::Request& request_;
  platform::http::Response& response_;
  // The request's context, shared with the block it has lived in since the chain began.
  std::shared_ptr<ctx::RequestContext> held_context_;
  ctx::RequestContext& context_;
  std::shared_ptr<platform::http::AnswerCompletion> completion_;
  std::shared_ptr<apispec::Breaker> breaker_;
  // Whether the record reads the latency: the clock is read only then.
  const bool timed_;
  const std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> head_at_;
  std::string answer_head_;
  // The upstream's callbacks (OnHead, OnBody, OnEnd, OnError, OnUpgraded, OnBodyDrained) all
  // come on the upstream client's thread, and so do the client's body pieces (the loop, which
  // read the request) and every Finish. What another thread reaches is a streamed answer's:
  // its writer's start, which the client's connection calls (perhaps on another thread),
  // reads writer_, pending_, ended_, broken_ and trailers_, which are guarded once streaming_
  // is set. The rest, streaming_ and the answer held whole among it, is written on the
  // client's thread alone and read there without the lock.
  std::mutex mu_;
  int status_ = 0;
  bool streaming_ = false;
  bool ended_ = false;
  bool broken_ = false;  // the upstream failed after the head was sent
  bool finished_ = false;
  std::string whole_;
  std::vector<std::string> pending_;
  platform::http::Headers trailers_;  // the upstream's, sent after the body
  std::shared_ptr<platform::http::StreamWriter> writer_;
  std::shared_ptr<platform::http::RequestBody> body_in_;  // set while the body is fed
  bool keep_body_ = false;
  bool undrained_ = false;  // a piece written to the exchange has not gone out yet
  std::size_t undrained_bytes_ = 0;
  std::string held_piece_;  // the piece read ahead meanwhile
  bool reading_ = false;         // a piece has been asked for
  bool exchange_over_ = false;   // the upstream has answered, or failed
  bool answer_waits_ = false;    // for the rest of the client's body
  std::optional<Error> body_error_;
};

// The upstream call's span, named after the request's path and marked as a client span, and
// its context in the outgoing headers. It ends with the request's other spans.
void TraceUpstreamCall(const middleware::Exchange& x, platform::http::Headers& headers) {
  trace::RequestSpans* spans = middleware::RequestSpansOf(x.context);
  if (!spans || !spans->tracer || spans->upstream) return;
  spans->upstream = trace::StartSpan(*spans, x.request.path);
  spans->upstream->SetTag("span.kind", "client");
  (void)trace::Inject(*spans, *spans->upstream, headers);
}

}  // namespace

std::size_t PeakRequestBodyBytesHeld() { return peak_body_bytes.load(); }


std::pair<int, std::string_view> UpstreamErrorReply(UpstreamFailure failure) {
  switch (failure) {
    case UpstreamFailure::kHeaderTimeout: return {504, "Upstream service reached hard timeout."};
    case UpstreamFailure::kCanceled: return {499, "Client closed request"};
    case UpstreamFailure::kLookup: return {500, "Upstream host lookup failed"};
    default: return {500, "There was a problem proxying the request"};
  }
}

platform::http::UpstreamClient& LoopUpstreamClient(boost::asio::io_context& loop,
                                                   const config::Config& conf) {
  return platform::http::ThreadUpstreamClient(loop, ClientOptions(conf));
}

void ForwardUpstream(middleware::Exchange& x, const ApiRuntime& api) {
  // On the I/O thread that read the request, its client sends the request, and its spare
  // headers take the upstream request's fields.
  platform::http::UpstreamClient* loop_client = nullptr;
  platform::http::Headers room;
  if (x.request.io_context != nullptr &&
      x.request.io_context->get_executor().running_in_this_thread()) {
    loop_client = &LoopClient(*x.request.io_context, api);
    room = loop_client->SpareHeaders();
  }
  const Director* director = nullptr;
  OutgoingRequest out = PrepareUpstreamRequest(x, api, director, std::move(room));
  const apispec::APISpec& spec = *api.spec;
  if (director == nullptr) {
    middleware::HandleError(x, *api.templates, "There was a problem proxying the request", 500,
                            true);
    return;
  }

  std::shared_ptr<apispec::Breaker> breaker;
  double timeout_seconds = spec.GlobalConfig->ProxyDefaultTimeout;
  // The version's rules are looked up only for an API that has a rule to find in them.
  apispec::VersionChoice version;
  if (spec.EnforcedTimeoutEnabled || spec.CircuitBreakerEnabled) {
    version = spec.Version(x.request, x.context);
  }
  if (version.rules) {
    if (spec.EnforcedTimeoutEnabled) {
      if (const apispec::URLSpec* rule =
              spec.FirstRule(x.request, x.context, apispec::URLStatus::kHardTimeout)) {
        timeout_seconds = rule->HardTimeout.TimeOut;
      }
    }
    if (spec.CircuitBreakerEnabled) {
      if (const apispec::URLSpec* rule =
              spec.FirstRule(x.request, x.context, apispec::URLStatus::kCircuitBreaker)) {
        breaker = rule->CircuitBreaker.CB;
      }
    }
  }
  if (breaker && !breaker->Ready()) {
    ForwardLog().Debug("ON REQUEST: Circuit Breaker is in OPEN state");
    middleware::HandleError(x, *api.templates, "Service temporarily unavailable.", 503, true);
    return;
  }

  const std::optional<std::string> upgrade = UpgradeAsked(x.request, *spec.GlobalConfig);
  // The request for the upstream, made once, where it is sent (see SendFromLoop).
  const auto make_upstream = [&] {
    // The method, the target and the fields are the request's own from the start: no default
    // text made first and replaced.
    platform::http::UpstreamRequest upstream{
        .host = out.url.Hostname(),
        .port = out.url.Port(),
        .method = std::move(out.method),
        .target = std::move(out).RequestTarget(),  // takes the path, read no more
        .headers = std::move(out.headers),
    };
    ApplyApiTransport(upstream, out.url, *spec.GlobalConfig, &spec.def(), api.certificates.get(),
                      api.upstream_cipher_suites);
    request::RemoveHopHeaders(upstream.headers, true);
    if (upgrade) {
      upstream.headers.Set("Connection", "Upgrade");
      upstream.headers.Set("Upgrade", *upgrade);
    }
    // The fields are the client's (less hop-by-hop ones) and the agent: without an
    // X-Forwarded-For of the client's there is none to replace, and the client's address is
    // the whole value.
    // Unless the API's header transforms remove it.
    if (!api.may_remove_forwarded_for ||
        !CheckHeaderInRemoveList("X-Forwarded-For", spec, x.request, x.context)) {
      if (x.request.headers.Has("X-Forwarded-For")) {
        upstream.headers.Set("X-Forwarded-For", request::RequestIPHops(x.request));
      } else {
        upstream.headers.Add("X-Forwarded-For", netaddr::HostOfHostPort(x.request.remote_addr));
      }
    }
    upstream.headers.Set("Host", out.host.empty() ? out.url.host : out.host);
    if (trace::Enabled()) TraceUpstreamCall(x, upstream.headers);
    const bool body_streams = x.request.body_stream != nullptr && x.request.io_context != nullptr;
    if (body_streams) {
      upstream.streamed_body = true;
      std::string_view length = x.request.headers.Get("Content-Length");
      std::uint64_t stated = 0;
      if (!length.empty() &&
          std::from_chars(length.data(), length.data() + length.size(), stated).ec ==
              std::errc()) {
        upstream.body_length = stated;
      }
    } else {
      upstream.body = x.request.body;
    }
    if (timeout_seconds > 0) {
      auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(timeout_seconds * 1000));
      upstream.header_timeout = limit;
      upstream.dial_timeout = limit;
    }
    return upstream;
  };

  auto later = x.response.AnswerLater();
  // Held by the relay from here on, which outlives this call.
  platform::http::AnswerCompletion* const completion = later.get();
  // The chain's last step: its context is the exchange's from here on, shared (the request is
  // made without it).
  auto relay = platform::http::MakeRecycled<Relay>(api, x.request, x.response, x.ShareContext(),
                                                   std::move(later), std::move(breaker));
  relay->upgrade = upgrade.has_value();
  if (!relay->upgrade) relay->tap = std::move(x.answer_tap);
  std::future<void> done;
  if (!completion) {
    relay->done = std::make_unique<std::promise<void>>();
    done = relay->done->get_future();
  }
  if (completion && x.request.io_context != nullptr) {
    // The exchange runs on the I/O thread that read the request, with that thread's client:
    // from here when this is that thread, else (a request that moved to a worker) handed back.
    relay->loop = x.request.io_context;
    if (loop_client != nullptr) {
      relay->client = loop_client;
      relay->SendFromLoop(make_upstream);
    } else {
      boost::asio::post(*relay->loop, [relay, upstream = make_upstream()]() mutable {
        relay->SendFromLoop([&] { return std::move(upstream); });
      });
    }
  } else {
    relay->client = &UpstreamLoopClient();
    relay->client->Post([relay, upstream = make_upstream()]() mutable {
      relay->exchange = relay->client->Send(std::move(upstream), relay);
    });
  }
  if (completion) {
    // Held by the connection, perhaps long after this answer: it must not keep the relay.
    completion->OnClientGone(std::weak_ptr<platform::http::ClientGoneListener>(relay));
  } else {
    done.wait();  // a Response made by hand: answer before returning
  }
}

}  // namespace orv::gatewaylib::proxy
