#pragma once
// Batch requests: one POST to an API's listen path + "orv/batch/" carries a list of requests
// to the same API; each is sent back through the node's own listener (so each passes the API's
// whole chain) and the answer is the list of their replies.
//
//   {"requests": [{"method": "GET", "relative_url": "users?id=1", "headers": {...}, "body": ""}],
//    "suppress_parallel_execution": true}
//   -> [{"relative_url": "users?id=1", "code": 200, "headers": {"Name": ["value"]}, "body": "..."}]
//
// The route runs the API's access checks first (IP lists, client certificate, authentication,
// key state and rights: middleware::PlanAccessChain), so a caller the API refuses sends
// nothing. Each request carries the caller's addresses (request/batch_origin), so the API's
// chain judges the caller, and a request of a batch that reaches a batch route is refused
// (400 kBatchNested). At most kMaxBatchRequests requests per batch, kMaxBatchInFlight of them at
// a time (one at a time, in order, with "suppress_parallel_execution"; otherwise the replies
// come in the order they finished), kMaxBatchInFlightPerNode on the node over all batches (a
// batch that finds no room is answered 503 kBatchBusy). Each has kBatchRequestTimeout, the whole batch kBatchTimeout: a request that
// fails, runs out of time or answers more than kMaxBatchReplyBody bytes gives the all-empty
// reply in its place. A "relative_url" that climbs out of the listen path ("..") or cannot
// stand in a request line, a method or header that is not HTTP, fails the whole batch.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/middleware/middleware.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "platform/http/client/upstream_client.hpp"

namespace orv::gatewaylib::proxy {

inline constexpr std::size_t kMaxBatchRequests = 100;
inline constexpr std::size_t kMaxBatchInFlight = 10;
// Sub-requests in flight on the node, over all its batches.
inline constexpr std::size_t kMaxBatchInFlightPerNode = 200;
inline constexpr std::chrono::seconds kBatchRequestTimeout{30};
inline constexpr std::chrono::seconds kBatchTimeout{60};
// Bytes of a batch request's body, and of one reply's body kept for the answer.
inline constexpr std::size_t kMaxBatchBody = std::size_t{8} << 20;
inline constexpr std::size_t kMaxBatchReplyBody = std::size_t{8} << 20;

inline constexpr std::string_view kBatchMalformed = "Batch request malformed";
inline constexpr std::string_view kBatchCreationFailed =
    "Batch request creation failed , request structure malformed";
inline constexpr std::string_view kBatchNested = "Batch requests cannot be nested";
inline constexpr std::string_view kBatchBusy = "Too many batch requests in flight, try again later";

struct RequestDefinition {
  std::string Method;
  std::map<std::string, std::string> Headers;
  std::string Body;
  std::string RelativeURL;
};
ORV_RECORD(RequestDefinition, (Method, "method"), (Headers, "headers"), (Body, "body"),
           (RelativeURL, "relative_url"));

struct BatchRequestStructure {
  std::vector<RequestDefinition> Requests;
  bool SuppressParallelExecution = false;
};
ORV_RECORD(BatchRequestStructure, (Requests, "requests"),
           (SuppressParallelExecution, "suppress_parallel_execution"));

struct BatchReplyUnit {
  std::string RelativeURL;
  int Code = 0;
  record::NullableMap<std::vector<std::string>> Headers;  // null for a request that failed
  std::string Body;
};
ORV_RECORD(BatchReplyUnit, (RelativeURL, "relative_url"), (Code, "code"), (Headers, "headers"),
           (Body, "body"));

// Where the node's own listener takes requests: set once the listener is bound.
struct SelfListener {
  std::string host = "127.0.0.1";  // the address the listener is bound to, a loopback one
  std::atomic<int> port{0};
  bool tls = false;
};

// Where the sub-requests of one API's batches go.
struct BatchTarget {
  std::shared_ptr<const SelfListener> self;
  int api_port = 0;  // the API's own port; 0: the listener's
  std::string listen_path;
  std::shared_ptr<const config::Config> conf;  // the node's, for its upstream client settings
};

Result<BatchRequestStructure> DecodeBatchRequest(std::string_view body);

// The requests of a batch, addressed to `target`, for a batch request that came in as
// `incoming` (whose Host and forwarding chain they carry).
Result<std::vector<platform::http::UpstreamRequest>> ConstructRequests(
    const BatchRequestStructure& batch, const BatchTarget& target,
    const platform::http::Request& incoming);

// The batch endpoint's handler: POST only (any other method gets an empty 200).
void HandleBatchRequest(middleware::Exchange& x,
                        const std::shared_ptr<const middleware::ApiContext>& api,
                        const BatchTarget& target);

}  // namespace orv::gatewaylib::proxy
