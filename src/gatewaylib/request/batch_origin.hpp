#pragma once
// The requests of a batch come back to the node through its own listener. Each carries its
// batch caller's addresses in a field only this process can write (it holds a secret made at
// the process start), so that the access lists, limits and logs judge the caller, not the
// node's own loopback address, and so that the batch route can refuse a batch nested in a
// batch. The listener takes the field off every request before anything reads it: a client's
// copy (or a guess) is dropped and changes nothing.
//
//   sub_request.headers.Set(kBatchOriginHeader, BatchOriginValue(batch_request));
//   ...
//   const bool from_batch = TakeBatchOrigin(request);  // in the listener, before routing
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::request {

inline constexpr std::string_view kBatchOriginHeader = "X-Orv-Batch-Origin";

// The field's value for a sub-request of a batch that came in as `caller`: the process's
// secret, the caller's socket peer and the client its PROXY header named.
std::string BatchOriginValue(const platform::http::Request& caller);

// Takes every kBatchOriginHeader field off the request. When one holds this process's secret,
// the request's peer and PROXY source become the batch caller's, and the answer is true.
bool TakeBatchOrigin(platform::http::Request& request);

}  // namespace orv::gatewaylib::request
