/*
 * Turns a caller's request into one exchange on an upstream loop and blocks the calling thread
 * until it settles or the time limit passes. Both public overloads meet in Call, which parses the
 * URL, fills in the transport settings and posts the send to a loop's client. The Collector
 * gathers head and body there and settles a promise whose future the caller waits on. Once the
 * wait is over, a cancel is posted whatever its outcome.
 */
#include "gatewaylib/proxy/upstream_call.hpp"

#include <future>
#include <mutex>

#include "gatewaylib/proxy/target_url.hpp"
#include "gatewaylib/proxy/upstream_loops.hpp"
#include "gatewaylib/proxy/upstream_transport.hpp"
#include "platform/http/client/upstream_client.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using platform::http::UpstreamFailure;

ErrorKind KindOf(UpstreamFailure failure) {
  switch (failure) {
    case UpstreamFailure::kHeaderTimeout:
      return ErrorKind::kTimeout;
    case UpstreamFailure::kLookup:
    case UpstreamFailure::kDial:
    case UpstreamFailure::kTls:
    case UpstreamFailure::kProxy:
      return ErrorKind::kUnavailable;
    case UpstreamFailure::kConnection:
      return ErrorKind::kConnectionLost;
    case UpstreamFailure::kProtocol:
      return ErrorKind::kProtocol;
    case UpstreamFailure::kRequest:
      return ErrorKind::kInvalidArgument;
    // Call cancels only after its wait is over, so a cancellation is reported as time run out.
    case UpstreamFailure::kCanceled:
      return ErrorKind::kTimeout;
  }
  return ErrorKind::kUnspecified;
}

// Gathers the answer on the client's loop and hands it over once.
class Collector : public platform::http::UpstreamReceiver {
 public:
  explicit Collector(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // To be called once: a second get_future on the same promise throws.
  std::future<Result<UpstreamCallAnswer>> Answer() { return promise_.get_future(); }

  void OnHead(platform::http::UpstreamHead head) override {
    answer_.status = head.status;
    answer_.headers = std::move(head.headers);
  }
  bool OnBody(std::string_view piece) override {
    // A body of exactly max_bytes_ passes: with a limit of 1024 and 1000 bytes held, a piece of 24
    // is taken and one of 25 refused.
    if (answer_.body.size() + piece.size() > max_bytes_) {
      Settle(std::unexpected(
          Error("the upstream's answer is longer than " + std::to_string(max_bytes_) + " bytes",
                ErrorKind::kProtocol)));
      return false;  // nothing more is read; the exchange is cancelled by the caller
    }
    answer_.body.append(piece);
    return true;
  }
  void OnEnd(platform::http::Headers) override { Settle(std::move(answer_)); }
  void OnError(platform::http::UpstreamError error) override {
    Settle(std::unexpected(Error(std::move(error.message), KindOf(error.failure))));
  }

 private:
  // The first result wins. A second set_value on the promise would throw, so a callback that
  // arrives after a refused body must change nothing.
  void Settle(Result<UpstreamCallAnswer> result) {
    std::lock_guard lock(mu_);
    if (settled_) return;
    settled_ = true;
    promise_.set_value(std::move(result));
  }

  const std::size_t max_bytes_;
  UpstreamCallAnswer answer_;
  std::mutex mu_;
  bool settled_ = false;
  std::promise<Result<UpstreamCallAnswer>> promise_;
};

Result<UpstreamCallAnswer> Call(UpstreamCall call, const config::Config& conf,
                                const apidef::APIDefinition* def,
                                certs::CertificateManager* certificates,
                                const std::vector<std::uint16_t>& cipher_suites) {
  auto url = ParseTargetUrl(call.url);
  if (!url) return std::unexpected(Error(url.error().message, ErrorKind::kInvalidArgument));
  if ((url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    return std::unexpected(Error("parse \"" + call.url + "\": not an absolute http or https URL",
                                 ErrorKind::kInvalidArgument));
  }
  platform::http::UpstreamRequest upstream;
  upstream.host = url->Hostname();
  upstream.port = url->Port();
  upstream.method = std::move(call.method);
  upstream.target =
      (url->path.empty() ? "/" : url->path) + (url->raw_query.empty() ? "" : "?" + url->raw_query);
  upstream.headers = std::move(call.headers);
  // Set after the caller's headers are moved in, so that the Host sent is the URL's, with its
  // port, and not one the caller passed.
  upstream.headers.Set("Host", url->host);
  upstream.body = std::move(call.body);
  upstream.dial_timeout = call.timeout;
  upstream.header_timeout = call.timeout;
  // The certificate manager may wait on its store: here, on the caller's thread.
  ApplyApiTransport(upstream, *url, conf, def, certificates, cipher_suites);

  auto collector = std::make_shared<Collector>(call.max_answer_bytes);
  auto answer = collector->Answer();
  auto& client = UpstreamLoopClient();
  // Written by the send task and read by the cancel task. Shared ownership keeps it alive for
  // both, as Call may return on a timeout before either has run.
  struct Held {
    std::mutex mu;
    platform::http::UpstreamExchange exchange;
  };
  auto held = std::make_shared<Held>();
  client.Post([&client, held, collector, upstream = std::move(upstream)]() mutable {
    std::lock_guard lock(held->mu);
    held->exchange = client.Send(std::move(upstream), collector);
  });
  // From here on only the timeout and url of `call` may be read: its method, headers and body were
  // moved out above.
  const bool in_time = answer.wait_for(call.timeout) == std::future_status::ready;
  // Whatever is left of the exchange (a body refused as too long, a call out of time) ends.
  client.Post([held] {
    std::lock_guard lock(held->mu);
    held->exchange.Cancel();
  });
  if (!in_time) {
    return std::unexpected(Error(call.url + ": no whole answer within " +
                                     std::to_string(call.timeout.count()) + " ms",
                                 ErrorKind::kTimeout));
  }
  // Ready by now, so this does not block.
  return answer.get();
}

}  // namespace

Result<UpstreamCallAnswer> CallUpstream(UpstreamCall call, const ApiTransport& transport) {
  return Call(std::move(call), *transport.spec->GlobalConfig, &transport.spec->def(),
              transport.certificates.get(), transport.cipher_suites);
}

Result<UpstreamCallAnswer> CallUpstream(UpstreamCall call, const config::Config& conf,
                                        const apidef::APIDefinition* def,
                                        certs::CertificateManager* certificates) {
  // The cipher list is worked out anew for each call here, where the other overload uses the one
  // its transport carries.
  return Call(std::move(call), conf, def, certificates, UpstreamCipherSuites(conf, def));
}

}  // namespace orv::gatewaylib::proxy
