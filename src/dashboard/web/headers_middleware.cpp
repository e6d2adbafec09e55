/*
 * Sets protective and caching headers on answers and builds the content security policy sent with
 * them. Both router steps write their headers before calling next, so these are in place when a
 * later step starts the answer. The policy is put together per request, since it depends on the
 * Host header as well as the configuration.
 */
#include "dashboard/web/headers_middleware.hpp"

#include "config/global.hpp"

namespace orv::dashboard::web {

void SecureHeadersMiddleware(platform::router::Exchange& ex, const platform::router::Next& next) {
  // Text of the program itself: the answer's fields point at it, nothing is copied.
  auto& h = ex.response.Header();
  h.SetView("X-Frame-Options", "DENY");
  h.SetView("Strict-Transport-Security", "max-age=63072000; includeSubDomains");
  h.SetView("X-Content-Type-Options", "nosniff");
  h.SetView("Access-Control-Allow-Credentials", "true");
  next();
}

std::string ContentSecurityPolicy(const config::Config& conf, std::string_view host_header) {
  // The host without its port; an IPv6 literal keeps its brackets.
  std::string_view host = host_header;
  size_t colon = host.rfind(':');
  // A colon starts the port only outside brackets: "[::1]:3000" gives "[::1]", while in "[::1]"
  // the last colon comes before the bracket and the host stays whole.
  if (colon != std::string_view::npos && (host.front() != '[' || host.find(']') < colon)) {
    host = host.substr(0, colon);
  }
  std::string port = std::to_string(conf.NotificationsListenPort);
  std::string script = "script-src 'self' 'unsafe-inline' ";
  if (conf.UseSentry) script += kSentryScriptHost;
  std::string connect = "connect-src 'self' " + std::string(host) + ":" + port + " ws://" +
                        std::string(host) + ":" + port;
  const std::string directives[] = {"default-src 'self'",
                                    "style-src 'self' 'unsafe-inline'",
                                    script,
                                    connect,
                                    "img-src 'self' data:",
                                    "frame-src 'self' data:",
                                    "worker-src 'self' data:"};
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += ";";
    out += d + " " + conf.Security.AllowedContentSources;
  }
  return out;
}

void DisableCacheMiddleware(platform::router::Exchange& ex, const platform::router::Next& next) {
  ex.response.Header().SetView("Cache-Control", "no-store, no-cache, private");
  auto conf = config::Global();
  if (conf->Security.EnableContentSecurityPolicy) {
    // Set and not SetView: the policy is a temporary string, gone after this statement, so a field
    // pointing at it would dangle.
    ex.response.Header().Set("Content-Security-Policy",
                             ContentSecurityPolicy(*conf, ex.request.Host()));
  }
  next();
}

}  // namespace orv::dashboard::web
