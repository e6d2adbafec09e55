#include "gatewaylib/proxy/answer_handlers.hpp"

#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::proxy {

bool RunResponseHandlers(const ApiRuntime& api, middleware::Exchange& x,
                         middleware::UpstreamResponse& answer) {
  if (api.response_handlers.empty()) return false;
  // A keyless request's handlers see an empty session; a keyed one's see its own, uncopied.
  static const user::SessionState kNoSession;
  const auto& session = x.context.Session();
  auto [abort, handled] = middleware::handleResponseChain(api.response_handlers, x, answer,
                                                          session ? *session : kNoSession);
  if (!handled) {
    log::Get()
        .WithField("prefix", "proxy")
        .Error("Response chain failed! " + handled.error().message);
  }
  return abort;
}

}  // namespace orv::gatewaylib::proxy
