/*
 * Sends one call on the proxy's upstream loops and blocks the calling thread until its answer is
 * whole, has failed or is late. CallWithApiTransport builds the request and starts a Gatherer,
 * whose callbacks collect the answer and fulfil a promise that the caller waits on. The Gatherer
 * is shared between the caller and the posted work, so it outlives a caller that stops waiting.
 * The caller must not be the loop thread that serves the call, which would then wait for itself
 * until the limit.
 */
#include "gatewaylib/proxy/api_upstream_call.hpp"

#include <future>
#include <memory>

#include "gatewaylib/proxy/upstream_loops.hpp"
#include "gatewaylib/proxy/upstream_transport.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using platform::http::UpstreamFailure;

ErrorKind KindOf(UpstreamFailure failure) {
  switch (failure) {
    case UpstreamFailure::kHeaderTimeout: return ErrorKind::kTimeout;
    case UpstreamFailure::kConnection: return ErrorKind::kConnectionLost;
    case UpstreamFailure::kProtocol: return ErrorKind::kProtocol;
    case UpstreamFailure::kRequest: return ErrorKind::kInvalidArgument;
    case UpstreamFailure::kCanceled: return ErrorKind::kClosed;
    default: return ErrorKind::kUnavailable;
  }
}

// Gathers the answer on the loop's thread and hands it over once, whole or failed.
class Gatherer : public platform::http::UpstreamReceiver,
                 public std::enable_shared_from_this<Gatherer> {
 public:
  explicit Gatherer(platform::http::UpstreamClient& client) : client_(client) {}

  // To be called once: a promise gives out its future a single time and throws on a second
  // request.
  std::future<Result<UpstreamCallAnswer>> Answer() { return done_.get_future(); }
  // From any thread: the request goes out from the loop's.
  void Start(platform::http::UpstreamRequest request) {
    client_.Post([self = shared_from_this(), request = std::move(request)]() mutable {
      self->exchange_ = self->client_.Send(std::move(request), self);
    });
  }
  // From any thread: the exchange ends, its connection is closed.
  void CancelSoon() {
    client_.Post([self = shared_from_this()] { self->exchange_.Cancel(); });
  }

  void OnHead(platform::http::UpstreamHead head) override {
    answer_.status = head.status;
    answer_.headers = std::move(head.headers);
  }
  bool OnBody(std::string_view piece) override {
    // Tested before the piece is appended, so the kept body never passes the limit; a body of
    // exactly the limit is accepted.
    if (answer_.body.size() + piece.size() > platform::curl::kMaxResponseBody) {
      // The error is set before the cancel, so that the caller gets kExhausted and not the failure
      // the cancel may bring.
      Finish(Fail("the answer's body is longer than " +
                      std::to_string(platform::curl::kMaxResponseBody) + " bytes",
                  ErrorKind::kExhausted));
      CancelSoon();
      return false;
    }
    answer_.body.append(piece);
    return true;
  }
  void OnEnd(platform::http::Headers) override { Finish(std::move(answer_)); }
  void OnError(platform::http::UpstreamError error) override {
    Finish(Fail(error.message, KindOf(error.failure)));
  }

 private:
  void Finish(Result<UpstreamCallAnswer> result) {
    // The first result stands. A second set_value would throw, for instance when an error follows
    // the cancel of an oversized body.
    if (finished_) return;
    finished_ = true;
    done_.set_value(std::move(result));
  }

  platform::http::UpstreamClient& client_;
  platform::http::UpstreamExchange exchange_;
  UpstreamCallAnswer answer_;
  bool finished_ = false;
  std::promise<Result<UpstreamCallAnswer>> done_;
};

}  // namespace

Result<UpstreamCallAnswer> CallWithApiTransport(UpstreamCall call, const config::Config& conf,
                                                const apidef::APIDefinition* def,
                                                certs::CertificateManager* certificates) {
  auto url = ParseTargetUrl(call.url);
  if (!url) return std::unexpected(url.error());
  if ((url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    return Fail("parse \"" + call.url + "\": not an absolute http or https URL",
                ErrorKind::kInvalidArgument);
  }
  platform::http::UpstreamRequest request;
  request.host = url->Hostname();
  request.port = url->Port();
  request.method = std::move(call.method);
  request.target = url->path.empty() ? "/" : url->path;
  if (!url->raw_query.empty()) request.target += "?" + url->raw_query;
  request.headers = std::move(call.headers);
  // A Host the caller set itself is kept; otherwise it is the URL's host.
  if (!request.headers.Has("Host")) request.headers.Set("Host", url->host);
  request.body = std::move(call.body);
  if (url->scheme == "https") {
    request.tls = UpstreamTlsFor(*url, conf, def, certificates, UpstreamCipherSuites(conf, def));
  }
  // The API's forward proxy when it names one, else the one the environment names.
  if (def != nullptr && !def->Proxy.Transport.ProxyURL.empty()) {
    request.proxy = ForwardProxyOf(*def);
  } else {
    request.proxy = EnvironmentProxy(*url);
  }
  request.dial_timeout = call.limit;
  // Dialling and waiting for the head may each take the full limit; the wait on the future below
  // is what bounds the whole exchange.
  request.header_timeout = call.limit;

  auto gatherer = std::make_shared<Gatherer>(UpstreamLoopClient());
  auto answer = gatherer->Answer();
  gatherer->Start(std::move(request));
  if (answer.wait_for(call.limit) != std::future_status::ready) {
    // The cancel is only posted, and the Gatherer lives on through it. A result that still arrives
    // goes to a promise whose future is gone, which does no harm.
    gatherer->CancelSoon();
    return Fail(call.url + ": no whole answer within " + std::to_string(call.limit.count()) +
                    " ms",
                ErrorKind::kTimeout);
  }
  return answer.get();
}

}  // namespace orv::gatewaylib::proxy
