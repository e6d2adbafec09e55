/*
 * Keeps session values in the browser's own cookie, with a timestamp and an HMAC signature, so the
 * server stores nothing. Save builds the stamped text, signs it and appends the signature; Get
 * undoes this in reverse and parses the content only after the signature matches. Both fail when
 * the key is empty. The clock is a member that stamps and ages cookies alike, so replacing it
 * moves both together.
 */
#include "identitybroker/loginsession/signed_cookie_store.hpp"

#include <charconv>

#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"
#include "lib/secure/secure.hpp"
#include "platform/http/message/cookie.hpp"

namespace orv::identitybroker::loginsession {
namespace http = platform::http;
namespace {

constexpr std::string_view kNoKey = "the cookie store has no signing key";
constexpr std::string_view kBadCookie = "the session cookie is not valid";
constexpr std::string_view kExpiredCookie = "the session cookie has expired";

}  // namespace

SignedCookieStore::SignedCookieStore(std::string key, std::chrono::seconds max_age)
    : key_(std::move(key)),
      max_age_(max_age),
      clock_([] { return std::chrono::system_clock::now(); }) {}

// The cookie's name is part of the signed text, so a value signed for one name does not verify
// under another.
std::string SignedCookieStore::Sign(std::string_view name, std::string_view stamped) const {
  std::string text(name);
  text += '|';
  text += stamped;
  return base64::StdEncode(secure::HmacSha256(key_, text));
}

Result<SessionValues> SignedCookieStore::Get(const http::Request& r, std::string_view name) const {
  if (key_.empty()) return Fail(std::string(kNoKey), ErrorKind::kFailedPrecondition);
  auto cookie = http::FirstCookie(r, name);
  // No cookie is a normal start, not an error: the caller gets empty values.
  if (!cookie) return SessionValues{};
  // <unix seconds>|<base64 of the values' JSON>|<base64 of the signature>
  std::string_view text = *cookie;
  // Base64 text has no '|', so the last one always separates the signature from what it signs.
  auto last = text.rfind('|');
  if (last == std::string_view::npos)
    return Fail(std::string(kBadCookie), ErrorKind::kInvalidArgument);
  std::string_view stamped = text.substr(0, last);
  if (!secure::ConstantTimeEquals(Sign(name, stamped), text.substr(last + 1))) {
    return Fail(std::string(kBadCookie), ErrorKind::kInvalidArgument);
  }
  auto first = stamped.find('|');
  if (first == std::string_view::npos)
    return Fail(std::string(kBadCookie), ErrorKind::kInvalidArgument);
  long long written = 0;
  auto stamp = stamped.substr(0, first);
  if (std::from_chars(stamp.data(), stamp.data() + stamp.size(), written).ec != std::errc{}) {
    return Fail(std::string(kBadCookie), ErrorKind::kInvalidArgument);
  }
  auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
  // The age is checked here as well as by the browser. With a limit of 600, a cookie stamped 1000
  // is good through 1600 and expired at 1601; a stamp later than the clock is refused too.
  if (written > now || now - written > max_age_.count()) {
    return Fail(std::string(kExpiredCookie), ErrorKind::kInvalidArgument);
  }
  auto json = base64::StdDecode(stamped.substr(first + 1));
  SessionValues values;
  if (!json || !record::FromJson(*json, values)) {
    return Fail(std::string(kBadCookie), ErrorKind::kInvalidArgument);
  }
  return values;
}

Status SignedCookieStore::Save(http::Response& w, std::string_view name,
                               const SessionValues& values, bool secure) const {
  if (key_.empty()) return Fail(std::string(kNoKey), ErrorKind::kFailedPrecondition);
  auto now = clock_();
  std::string stamped =
      std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()) +
      "|" + base64::StdEncode(record::ToJson(values));
  // Signed before the append below, which changes `stamped` itself.
  std::string signature = Sign(name, stamped);
  http::SetCookie(w, {.name = std::string(name),
                      .value = std::move(stamped.append("|").append(signature)),
                      .path = "/",
                      .expires = now + max_age_,
                      .max_age = static_cast<int>(max_age_.count()),
                      .secure = secure,
                      .http_only = true,
                      .same_site = "Lax"});
  return Ok();
}

// Name and path match those in Save, otherwise the browser would keep the original cookie beside
// this one. No key is needed, as nothing is signed.
void SignedCookieStore::Clear(http::Response& w, std::string_view name, bool secure) const {
  http::SetCookie(w, {.name = std::string(name),
                      .path = "/",
                      .max_age = -1,
                      .secure = secure,
                      .http_only = true,
                      .same_site = "Lax"});
}

}  // namespace orv::identitybroker::loginsession
