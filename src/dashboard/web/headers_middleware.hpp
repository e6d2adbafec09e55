#pragma once
// The header steps of the master chain: security headers on every answer, and no-cache
// headers (with the content security policy when it is on) on everything but static files.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/router/router.hpp"

namespace orv::dashboard::web {

// Host that serves the error-reporting service's browser script, admitted by the content
// security policy when error reporting is on.
inline constexpr std::string_view kSentryScriptHost = "browser.sentry-cdn.com";

// Sets "X-Frame-Options", "Strict-Transport-Security", "X-Content-Type-Options" and
// "Access-Control-Allow-Credentials", then passes the request on.
void SecureHeadersMiddleware(platform::router::Exchange& ex, const platform::router::Next& next);

// Sets "Cache-Control" (and "Content-Security-Policy" when enabled), then passes it on.
void DisableCacheMiddleware(platform::router::Exchange& ex, const platform::router::Next& next);

// The policy for a request whose Host header is `host_header`.
std::string ContentSecurityPolicy(const config::Config& conf, std::string_view host_header);

}  // namespace orv::dashboard::web
