/*
 * Turns a session's map of strings into one signed text and back. Save calls Encode, which stamps
 * the time, escapes the values and appends a signature; Get finds the cookie in a request and
 * hands it to Decode, which undoes those steps and refuses what does not match. Both directions go
 * through Signature, so they must agree on the name, time text and value text byte for byte. The
 * process-wide store is swapped as a whole and never changed in place.
 */
#include "dashboard/portal/cookie_store.hpp"

#include <atomic>
#include <charconv>
#include <cstdint>

#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "lib/secure/hmac_key.hpp"
#include "lib/secure/secure.hpp"
#include "platform/http/message/cookie.hpp"
#include "platform/http/message/url.hpp"

namespace orv::dashboard::portal {
namespace {

constexpr char kSeparator = '|';

Error Unreadable(std::string why) {
  return Error("portal session cookie: " + std::move(why), ErrorKind::kInvalidArgument);
}

// "k=v&k2=v2", each part query-escaped: no "|", ";", "," or blank can appear in it.
std::string EncodeValues(const PortalSession& session) {
  std::string out;
  for (const auto& [key, value] : session.Values) {
    // Even an empty key with an empty value yields "=", so an empty `out` means that no pair came
    // before.
    if (!out.empty()) out += '&';
    out += percent::QueryEscape(key);
    out += '=';
    out += percent::QueryEscape(value);
  }
  return out;
}

Status DecodeValues(std::string_view text, PortalSession& session) {
  while (!text.empty()) {
    std::string_view pair = text.substr(0, text.find('&'));
    // The pair and its "&" go together; the last pair has no "&", hence the min. From "a=1&b=2"
    // the first round removes 4 characters and the second min(3, 4) = 3, which ends the loop.
    text.remove_prefix(std::min(text.size(), pair.size() + 1));
    auto equals = pair.find('=');
    if (equals == std::string_view::npos) return std::unexpected(Unreadable("malformed values"));
    auto key = platform::http::PercentDecode(pair.substr(0, equals), true);
    auto value = platform::http::PercentDecode(pair.substr(equals + 1), true);
    if (!key || !value) return std::unexpected(Unreadable("malformed values"));
    // A repeated key keeps its last value.
    session.Values.insert_or_assign(std::move(*key), std::move(*value));
  }
  return Ok();
}

std::optional<std::int64_t> ParseSeconds(std::string_view text) {
  // Eighteen digits stay below 10^18, well inside an int64.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character that does not fit, so "17x" would pass as 17 without
  // the `end` check. It also accepts a minus sign, so "-5" has to be caught by the range check.
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0) return std::nullopt;
  return seconds;
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// The signer reads options_, not the moved-from parameter, which relies on options_ being declared
// before signer_. The key's length is not checked here: CheckSigningKey is a separate call.
CookieStore::CookieStore(Options options, Clock clock)
    : options_(std::move(options)),
      clock_(std::move(clock)),
      signer_(std::make_shared<const secure::HmacSha256Key>(options_.signing_key)) {}

Status CookieStore::CheckSigningKey(std::string_view key) {
  if (key.size() < kMinSigningKeySize) {
    return Fail("the portal session signing key must have at least " +
                    std::to_string(kMinSigningKeySize) + " characters",
                ErrorKind::kInvalidArgument);
  }
  return Ok();
}

std::string CookieStore::Signature(std::string_view name, std::string_view issued,
                                   std::string_view values) const {
  // The name's length comes first, so that no two (name, time, values) sign the same text.
  std::string signed_text = std::to_string(name.size());
  // Name "o1_portal", time 1700000000 and values "a=b" give "9:o1_portal|1700000000|a=b".
  signed_text += ':';
  signed_text += name;
  signed_text += kSeparator;
  signed_text += issued;
  signed_text += kSeparator;
  signed_text += values;
  return base64::RawStdEncode(signer_->Mac(signed_text));
}

PortalSessionRead CookieStore::Get(const platform::http::Request& request,
                                   std::string_view name) const {
  auto value = request.Cookie(name);
  if (!value)
    return {.status = std::unexpected(Unreadable("no cookie named " + std::string(name)))};
  return Decode(name, *value);
}

PortalSessionRead CookieStore::Decode(std::string_view name, std::string_view value) const {
  auto refuse = [](std::string why) {
    return PortalSessionRead{.status = std::unexpected(Unreadable(std::move(why)))};
  };
  if (options_.signing_key.empty()) return refuse("no signing key is set");
  auto first = value.find(kSeparator);
  auto last = value.rfind(kSeparator);
  if (first == std::string_view::npos || first == last) return refuse("malformed value");
  std::string_view issued = value.substr(0, first);
  std::string_view values = value.substr(first + 1, last - first - 1);
  std::string_view signature = value.substr(last + 1);
  auto issued_at = ParseSeconds(issued);
  if (!issued_at) return refuse("malformed value");
  // The signature is computed over the text as received, before the age or the values are acted
  // on. The constant-time comparison keeps its duration from telling how much of a wrong signature
  // was right.
  if (!secure::ConstantTimeEquals(Signature(name, issued, values), signature)) {
    return refuse("the signature does not verify");
  }
  // An age equal to the lifetime still passes: with 2592000 seconds, a cookie issued at 1700000000
  // is good at 1702592000 and expired one second later.
  if (UnixSeconds(clock_()) - *issued_at > options_.lifetime.count()) return refuse("expired");
  PortalSessionRead read;
  if (auto decoded = DecodeValues(values, read.session); !decoded) {
    // Returns a fresh result, so pairs decoded before the bad one are dropped with `read`.
    return {.status = std::unexpected(decoded.error())};
  }
  read.session.IsNew = false;
  return read;
}

Result<std::string> CookieStore::Encode(std::string_view name, const PortalSession& session) const {
  if (options_.signing_key.empty()) {
    return Fail("portal session cookie: no signing key is set", ErrorKind::kFailedPrecondition);
  }
  // One clock reading serves both the visible time and the signature; two could fall in different
  // seconds, and the cookie would not verify.
  std::string issued = std::to_string(UnixSeconds(clock_()));
  std::string values = EncodeValues(session);
  std::string out = issued;
  out += kSeparator;
  out += values;
  out += kSeparator;
  out += Signature(name, issued, values);
  return out;
}

Status CookieStore::Save(platform::http::Response& response, std::string_view name,
                         const PortalSession& session) const {
  auto value = Encode(name, session);
  if (!value) return std::unexpected(value.error());
  // Max-Age is the lifetime that Decode enforces, so the browser's limit and the signed one agree.
  std::string header =
      platform::http::SetCookieValue({.name = std::string(name),
                                      .value = std::move(*value),
                                      .path = "/",
                                      .max_age = static_cast<int>(options_.lifetime.count()),
                                      .secure = options_.secure,
                                      .http_only = options_.http_only,
                                      .same_site = "Lax"});
  // An empty text is taken as a refused name; returning here leaves the response without the
  // cookie.
  if (header.empty()) {
    return Fail("portal session cookie: not a cookie name: " + std::string(name),
                ErrorKind::kInvalidArgument);
  }
  response.Header().Add("Set-Cookie", header);
  return Ok();
}

namespace {
// Starts with a keyless store, so an early load gives a store that refuses rather than a null
// pointer.
std::atomic<std::shared_ptr<const CookieStore>> process_store{
    std::make_shared<const CookieStore>()};
}  // namespace

// The caller shares ownership: a store replaced meanwhile lives on until its last user lets go.
std::shared_ptr<const CookieStore> PortalCookieStore() { return process_store.load(); }

void SetPortalCookieStore(CookieStore::Options options) {
  process_store.store(std::make_shared<const CookieStore>(std::move(options)));
}

}  // namespace orv::dashboard::portal
