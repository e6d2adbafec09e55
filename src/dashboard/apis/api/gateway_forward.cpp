/*
 * Relays a designer request to the gateway through the curl forwarder, which fills the caller's
 * response directly; only a target URL that cannot be parsed is answered here.
 */
#include "dashboard/apis/api/gateway_forward.hpp"

#include "lib/log/logger.hpp"
#include "platform/curl/forwarder.hpp"

namespace orv::dashboard::apis::api {

void ForwardToGateway(web::Context& ctx, const config::OrvApi& gateway, const std::string& target) {
  auto log = orv::log::Get().WithField("prefix", "proxy");
  log.Debug("Proxying to: " + target);
  // The gateway gets the target path followed by "/", as a joined empty path gives.
  auto sent = platform::curl::Forward(
      ctx.Request(), platform::curl::ForwardTarget{.url = target + "/", .secret = gateway.Secret},
      ctx.Response());
  if (sent) return;
  if (sent.error().Is(platform::curl::kForwardBadUrl)) {
    log.Error("Failed to parse target URL: " + sent.error().message);
    return ctx.HandleError("Failed to parse URL", 500);
  }
  // Other failures are only logged, since Forward was handed the response and this branch writes
  // no answer itself.
  log.Error("Forwarding to the gateway failed: " + sent.error().message);
}

}  // namespace orv::dashboard::apis::api
