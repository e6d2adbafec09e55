#pragma once
// An answer a script gave (a virtual endpoint's response, a middleware's return overrides),
// written by the gateway: the script's headers, "Server: orv" and the date, the key's
// rate-limit headers, or a loop to another API when the answer is a redirect to "orv://".
#include <map>
#include <optional>
#include <string>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/middleware/proxy_callbacks.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::jsvm {

struct ScriptResponse {
  std::string Body;
  std::map<std::string, std::string> Headers;
  int Code = 0;
};
ORV_RECORD(ScriptResponse, (Body, "Body"), (Headers, "Headers"), (Code, "Code"));

// Whether a script's status can stand in an answer's status line (200 to 599); a script that
// answers another is answered for with 500, as a plug-in that does.
inline bool ValidScriptStatus(int code) { return code >= 200 && code <= 599; }

// The status and body written; none when nothing was written (a loop).
struct ForcedAnswer {
  int code = 0;
  std::string body;
  // A response hook failed and the error handler wrote (and recorded) its reply instead.
  bool by_error_handler = false;
};

// Writes the answer (or turns the request into a loop, writing nothing). With `proxy` (null
// before authentication, where the chain is skipped) the API's response handlers run on the
// answer first; their failure is logged and the answer still goes out, unless a response hook
// failed, whose reply the error handler writes.
std::optional<ForcedAnswer> ForceResponse(middleware::Exchange& x, const ScriptResponse& response,
                                          const user::SessionState* session,
                                          const middleware::ProxyCallbacks* proxy);

// Writes a ready answer: "Connection: close" when the gateway closes connections, the
// rate-limit headers of the session, then the headers, status and body.
void HandleForcedResponse(middleware::Exchange& x, const platform::http::Headers& headers,
                          int code, const std::string& body, const user::SessionState* session);

}  // namespace orv::gatewaylib::jsvm
