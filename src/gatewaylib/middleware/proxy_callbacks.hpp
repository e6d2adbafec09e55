#pragma once
// What the proxy, above the steps, does for a step that answers in its place (the response
// cache): handed down when the API's chain is built, filled once its end exists, before any
// request runs.
//
//   serve_with_cache(x, tap);       // upstream as the chain's end would; tap sees the answer
//   write_stored(x, stored);        // a kept answer written as the proxy writes one
//   run_response_chain(x, answer, session);   // the API's response handlers on an answer
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/middleware/response_chain.hpp"

namespace orv::gatewaylib::middleware {

// An answer as it went to the client, or as it was kept.
struct StoredAnswer {
  int status = 200;
  platform::http::Headers headers;
  std::string body;
  // The answer as kept, in HTTP/1.1 wire form (for the analytics record).
  std::string wire;
};

struct ProxyCallbacks {
  // Serves the request as the chain's end does (a pending rewrite target and method, an
  // internal loop or forwarding) and answers the client; `tap` is told the answer.
  std::function<void(Exchange&, std::shared_ptr<const AnswerTap> tap)> serve_with_cache;
  // Writes a kept answer: its fields less hop-by-hop ones, with the caller's rate-limit fields,
  // then its status and body; and records the request as answered in no time.
  std::function<void(Exchange&, StoredAnswer&)> write_stored;
  // Runs the API's response handlers (its processors, then its response hooks) on an answer a
  // step made itself (a script's), as handleResponseChain does: (a failed response hook has
  // written the reply, the first handler's error).
  std::function<std::pair<bool, Status>(Exchange&, UpstreamResponse&,
                                        const user::SessionState&)>
      run_response_chain;
};

}  // namespace orv::gatewaylib::middleware
