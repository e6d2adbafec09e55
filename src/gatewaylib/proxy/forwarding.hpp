#pragma once
// Forwarding a request upstream and writing the answer back: hop-by-hop headers dropped both
// ways, X-Forwarded-For, the path's hard timeout as the answer-head deadline of this request
// alone, the path's circuit breaker, upstream failures as error replies, rate-limit headers,
// and the body passed through (whole when small, streamed with flushing otherwise).
//
// The exchange runs on the I/O thread that read the request, with that thread's upstream
// client and its kept-alive connections: a request served there never leaves it, and one whose
// chain moved to a worker hands its exchange back to it. The chain returns at once and the
// answer is completed from that loop.
#include "gatewaylib/proxy/api_runtime.hpp"
#include "gatewaylib/request/hop_headers.hpp"
#include "platform/http/client/upstream_client.hpp"

namespace orv::gatewaylib::proxy {

// The reply for an upstream failure: (status, message).
std::pair<int, std::string_view> UpstreamErrorReply(platform::http::UpstreamFailure failure);

// Answers above this size, or of unknown size, are streamed to the client as they come.
inline constexpr std::size_t kWholeAnswerLimit = 1 << 20;

// The most bytes of a streamed request body that one exchange has held at once since the
// process began: a body passes through in pieces, never whole.
std::size_t PeakRequestBodyBytesHeld();

// The upstream client of the I/O thread that runs `loop`, made with the node's settings by
// whichever of its users comes first; on that thread only.
platform::http::UpstreamClient& LoopUpstreamClient(boost::asio::io_context& loop,
                                                   const config::Config& conf);

// The success handler's forwarding: prepares and directs the request, sends it and answers.
// As the chain's last step it takes the request's context over (Exchange::ShareContext): it
// shares the context's block when it has one, else moves the context out (`x.context` is then
// left empty).
void ForwardUpstream(middleware::Exchange& x, const ApiRuntime& api);

}  // namespace orv::gatewaylib::proxy
