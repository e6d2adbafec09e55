#include "platform/csrf/csrf.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"
#include "platform/csrf/glob.hpp"
#include "platform/http/message/multipart.hpp"

namespace orv::platform::csrf {
namespace {

constexpr std::string_view kSafeMethods[] = {"GET", "HEAD", "OPTIONS", "TRACE"};

// The state of a request whose check is running. It lives in ServeHTTP's frame and is listed
// meanwhile with the checks running on this thread, so that Token and Reason find it from the
// handlers the check runs (on the same thread, before ServeHTTP returns). Nothing is shared
// between threads, so no lock is taken.
struct CsrfContext {
  const Request* request = nullptr;
  // The token that Token masks: the cookie's, or the one made anew for this answer.
  std::array<char, kTokenLength> token{};
  // The masked token in Base64, made at the first Token call: most requests (the API's GETs)
  // never ask for it.
  bool masked_made = false;
  std::string masked;
  std::optional<Error> reason;
};

// The checks running on this thread, innermost last (a check may run inside another's
// handler).
thread_local std::vector<CsrfContext*> running_checks;

CsrfContext* ContextOf(const Request& r) {
  for (auto it = running_checks.rbegin(); it != running_checks.rend(); ++it) {
    if ((*it)->request == &r) return *it;
  }
  return nullptr;
}

void SetEntryReason(const Request& r, const Error& reason) {
  CsrfContext* context = ContextOf(r);
  if (context == nullptr) {
    // The token is always recorded before any reason can be; anything else is a broken caller.
    std::fputs("Reason should never be set when there's no token (context) yet.\n", stderr);
    std::abort();
  }
  context->reason = reason;
}

void XorInto(char* out, std::string_view data, std::string_view pad) {
  if (data.size() != pad.size()) {
    std::fputs("Lengths of slices are not equal\n", stderr);
    std::abort();
  }
  for (std::size_t i = 0; i < data.size(); ++i) out[i] = static_cast<char>(data[i] ^ pad[i]);
}

std::string XorWith(std::string_view data, std::string_view pad) {
  std::string out(data.size(), '\0');
  XorInto(out.data(), data, pad);
  return out;
}

// Pad followed by token XOR pad, in Base64; nothing for a token of the wrong length.
std::string MaskedBase64(std::string_view token) {
  if (token.size() != kTokenLength) return {};
  // The pad only hides the token from compression side channels; it comes from the secure
  // source all the same, through this thread's reserve rather than a draw per request.
  std::array<char, 2 * kTokenLength> masked;
  secure::ReserveRandomBytesInto(masked.data(), kTokenLength);
  XorInto(masked.data() + kTokenLength, token, std::string_view(masked.data(), kTokenLength));
  return base64::StdEncode(std::string_view(masked.data(), masked.size()));
}

std::string Unmask(std::string_view masked) {
  if (masked.size() != 2 * kTokenLength) return {};
  return XorWith(masked.substr(kTokenLength), masked.substr(0, kTokenLength));
}

std::string DecodeOrEmpty(std::string_view text) { return base64::StdDecode(text).value_or(""); }

bool TokensEqual(std::string_view real, std::string_view sent) {
  return real.size() == kTokenLength && secure::ConstantTimeEquals(real, sent);
}

struct SchemeHost {
  std::string_view scheme;
  std::string_view host;
};

// Scheme and host of an absolute URL; both empty for a relative reference.
SchemeHost SplitAbsolute(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = url.substr(0, colon);
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string_view rest = url.substr(colon + 3);
  return {scheme, rest.substr(0, rest.find_first_of("/?#"))};
}

bool ParsesAsUrl(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string SentToken(const Request& r) {
  std::string sent(r.headers.Get(kHeaderName));
  if (sent.empty()) {
    if (auto it = r.PostForm().find(std::string(kFormFieldName));
        it != r.PostForm().end() && !it->second.empty()) {
      sent = it->second.front();
    }
  }
  if (sent.empty()) {
    if (auto form = platform::http::MultipartFormValues(r)) {
      if (auto it = form->find(std::string(kFormFieldName));
          it != form->end() && !it->second.empty()) {
        sent = it->second.front();
      }
    }
  }
  return DecodeOrEmpty(sent);
}

// The value of the request's Cookie field when it has exactly one; none when it has none or
// several.
std::optional<std::string_view> OnlyCookieField(const Request& r) {
  std::optional<std::string_view> only;
  for (const auto& f : r.headers.All()) {
    if (!platform::http::EqualsIgnoreCase(f.name, "Cookie")) continue;
    if (only) return std::nullopt;
    only = f.value;
  }
  return only;
}

void DefaultFailure(Request&, Response& w) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(400);
  w.Write("Bad Request\n");
}

}  // namespace

CSRFHandler::CSRFHandler(Handler success) : success_(std::move(success)), failure_(DefaultFailure) {
  base_cookie_.name = std::string(kCookieName);
}

CSRFHandler::~CSRFHandler() = default;

std::string CSRFHandler::RegenerateToken(Response& w, const Request& r) const {
  std::string token = secure::RandomBytes(kTokenLength);
  Cookie cookie = base_cookie_;
  cookie.name = std::string(kCookieName);
  cookie.value = base64::StdEncode(token);
  platform::http::SetCookie(w, cookie);
  std::string masked = MaskedBase64(token);
  if (CsrfContext* context = ContextOf(r)) {
    // Later Token calls of this request give this token's mask.
    std::memcpy(context->token.data(), token.data(), kTokenLength);
    context->masked = masked;
    context->masked_made = true;
  }
  return masked;
}

void CSRFHandler::ServeHTTP(Request& r, Response& w) { ServeHTTP(r, w, success_); }

void CSRFHandler::ServeHTTP(Request& r, Response& w, const Handler& success) const {
  CsrfContext context;
  context.request = &r;
  struct Listed {
    explicit Listed(CsrfContext& c) { running_checks.push_back(&c); }
    ~Listed() { running_checks.pop_back(); }
  } listed{context};

  w.Header().AddView("Vary", "Cookie");

  // Decoded into this thread's scratch: the bytes are used only before the handlers run. A
  // browser sends the same Cookie field with each request, so the token decoded last is kept
  // with the field it was found in (when the request had just that one), and the same field
  // is neither split into its cookies nor decoded again.
  thread_local std::string real;
  thread_local std::string real_field;  // the only Cookie field `real` was found in
  thread_local bool real_known = false;
  const std::optional<std::string_view> field = OnlyCookieField(r);
  if (!field || !real_known || real_field != *field) {
    if (auto cookie = platform::http::FirstCookie(r, kCookieName)) {
      if (!base64::StdDecodeInto(*cookie, real)) real.clear();
    } else {
      real.clear();
    }
    real_known = field.has_value();
    if (field) real_field.assign(*field);
  }
  if (real.size() == kTokenLength) {
    std::memcpy(context.token.data(), real.data(), kTokenLength);
  } else {
    // The browser gets a valid token for its next attempt; this request keeps the bad one.
    RegenerateToken(w, r);
  }

  auto fail = [&](const Error& reason) {
    SetEntryReason(r, reason);
    failure_(r, w);
  };

  if (std::find(std::begin(kSafeMethods), std::end(kSafeMethods), r.method) !=
          std::end(kSafeMethods) ||
      IsExempt(r)) {
    success(r, w);
    return;
  }

  SchemeHost target = SplitAbsolute(r.target);
  if (target.scheme == "https") {
    std::string_view referer = r.headers.Get("Referer");
    if (referer.empty() || !ParsesAsUrl(referer)) return fail(ErrNoReferer);
    SchemeHost from = SplitAbsolute(referer);
    if (from.scheme != target.scheme || from.host != target.host) return fail(ErrBadReferer);
  }

  std::string sent = SentToken(r);
  if (sent.size() != 2 * kTokenLength || !TokensEqual(real, Unmask(sent))) {
    return fail(ErrBadToken);
  }
  success(r, w);
}

void CSRFHandler::ExemptPath(std::string path) { exempt_paths_.push_back(std::move(path)); }

void CSRFHandler::ExemptPaths(const std::vector<std::string>& paths) {
  for (const auto& p : paths) ExemptPath(p);
}

void CSRFHandler::ExemptGlob(std::string pattern) { exempt_globs_.push_back(std::move(pattern)); }

void CSRFHandler::ExemptGlobs(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) ExemptGlob(p);
}

void CSRFHandler::ExemptRegexp(std::string_view pattern) {
  auto rx = std::make_shared<const re2::RE2>(pattern, re2::RE2::Quiet);
  if (!rx->ok()) {
    std::fprintf(stderr, "invalid exemption pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), rx->error().c_str());
    std::abort();
  }
  exempt_regexps_.push_back(std::move(rx));
}

void CSRFHandler::ExemptRegexps(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) ExemptRegexp(p);
}

void CSRFHandler::ExemptFunc(std::function<bool(const Request&)> predicate) {
  exempt_func_ = std::move(predicate);
}

bool CSRFHandler::IsExempt(const Request& r) const {
  if (exempt_func_ && exempt_func_(r)) return true;
  const std::string& path = r.path;
  if (std::find(exempt_paths_.begin(), exempt_paths_.end(), path) != exempt_paths_.end()) {
    return true;
  }
  for (const auto& glob : exempt_globs_) {
    if (GlobMatch(glob, path).value_or(false)) return true;
  }
  for (const auto& rx : exempt_regexps_) {
    if (re2::RE2::PartialMatch(path, *rx)) return true;
  }
  return false;
}

std::string Token(const Request& r) {
  CsrfContext* context = ContextOf(r);
  if (context == nullptr) return {};
  if (!context->masked_made) {
    context->masked = MaskedBase64(std::string_view(context->token.data(), kTokenLength));
    context->masked_made = true;
  }
  return context->masked;
}

std::optional<Error> Reason(const Request& r) {
  CsrfContext* context = ContextOf(r);
  return context == nullptr ? std::nullopt : context->reason;
}

bool VerifyToken(std::string_view real_token, std::string_view sent_token) {
  std::string real = DecodeOrEmpty(real_token);
  if (real.size() == 2 * kTokenLength) real = Unmask(real);
  std::string sent = DecodeOrEmpty(sent_token);
  if (sent.size() == 2 * kTokenLength) sent = Unmask(sent);
  return TokensEqual(real, sent);
}

}  // namespace orv::platform::csrf
