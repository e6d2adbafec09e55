#pragma once
// Cross-site request forgery protection by double submission: a random token lives in the
// "csrf_token" cookie, and every unsafe request must send the same token back in the
// "X-CSRF-Token" header or the "csrf_token" form field. Pages receive the token masked with a
// fresh one-time pad, so the value embedded in a page differs on every request while the
// cookie stays the same.
//
//   csrf::CSRFHandler guard(next);                 // one per request
//   guard.SetFailureHandler(on_failure);
//   guard.ServeHTTP(request, response);            // runs next or on_failure
//   shared_guard.ServeHTTP(request, response, next);  // or one guard for every request
//   ... inside next:  csrf::Token(request)         // the masked token for a form
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/http/message/cookie.hpp"
#include "platform/http/message/message.hpp"

namespace re2 {
class RE2;
}

namespace orv::platform::csrf {

using platform::http::Cookie;
using platform::http::Handler;
using platform::http::Request;
using platform::http::Response;

inline constexpr std::string_view kCookieName = "csrf_token";
inline constexpr std::string_view kHeaderName = "X-CSRF-Token";
inline constexpr std::string_view kFormFieldName = "csrf_token";
inline constexpr std::size_t kTokenLength = 32;

// Why a check failed (see Reason).
inline const Error ErrNoReferer{"A secure request contained no Referer or its value was malformed"};
inline const Error ErrBadReferer{
    "A secure request's Referer comes from a different Origin from the request's URL"};
inline const Error ErrBadToken{
    "The CSRF token in the cookie doesn't match the one received in a form/header."};

class CSRFHandler {
 public:
  // Answers a failed check with 400 until SetFailureHandler names another handler.
  explicit CSRFHandler(Handler success);
  ~CSRFHandler();

  // The check: ends in the success or the failure handler.
  void ServeHTTP(Request& request, Response& response);
  // The check with `success` in place of the success handler, so that one handler set up
  // once serves every request.
  void ServeHTTP(Request& request, Response& response, const Handler& success) const;

  // Makes a new token, sets its cookie and returns the request's new masked token.
  std::string RegenerateToken(Response& response, const Request& request) const;

  void SetSuccessHandler(Handler handler) { success_ = std::move(handler); }
  void SetFailureHandler(Handler handler) { failure_ = std::move(handler); }
  // Template of the token cookie; only its name and value are overwritten.
  void SetBaseCookie(Cookie cookie) { base_cookie_ = std::move(cookie); }

  void ExemptPath(std::string path);
  void ExemptPaths(const std::vector<std::string>& paths);
  void ExemptGlob(std::string pattern);
  void ExemptGlobs(const std::vector<std::string>& patterns);
  // Compiles the pattern; a pattern that does not compile is a programming error and stops
  // the process.
  void ExemptRegexp(std::string_view pattern);
  void ExemptRegexps(const std::vector<std::string>& patterns);
  void ExemptFunc(std::function<bool(const Request&)> predicate);
  bool IsExempt(const Request& request) const;

 private:
  Handler success_;
  Handler failure_;
  Cookie base_cookie_;
  std::vector<std::string> exempt_paths_;
  std::vector<std::shared_ptr<const re2::RE2>> exempt_regexps_;
  std::vector<std::string> exempt_globs_;
  std::function<bool(const Request&)> exempt_func_;
};

// The masked token (Base64) of a request whose check is running, empty outside a check. Asked
// from the handlers the check runs, on the thread that runs it.
std::string Token(const Request& request);

// Why the running check of the request failed, if it did (asked like Token).
std::optional<Error> Reason(const Request& request);

// For handlers that check a submitted value themselves: `real_token` is Token(request), the
// sent token may be masked or plain. Both in Base64. A real token that is not a whole token
// (for example the empty Token outside a check) never verifies.
bool VerifyToken(std::string_view real_token, std::string_view sent_token);

}  // namespace orv::platform::csrf
