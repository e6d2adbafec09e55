/*
 * Builds the text an HTTP signature covers and makes or checks signatures over it. SignatureString
 * writes the lines, taking the date line from GetDateHeader; its result is what
 * HmacEncodedSignature signs and ValidateRsaEncodedSignature verifies. UpperCaseEscapes brings a
 * received signature to the escape style that the HMAC encoder writes, so that the two can be
 * compared as text. CheckClockSkew judges the date separately, through ParseDate. The functions
 * keep no state between calls, and both sides must use the same header order and path, or the
 * signatures differ.
 */
#include "gatewaylib/middleware/tokenauth/http_signature_string.hpp"

#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/percent/percent.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

std::string Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads exactly `n` decimal digits from `at`, without sign or blanks. On failure `value` may hold
// a partial number, so callers must test the result first.
bool Digits(std::string_view text, std::size_t at, std::size_t n, int& value) {
  value = 0;
  if (at + n > text.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Seconds since the epoch of "Mon, 02 Jan 2006 15:04:05 <zone>".
std::optional<std::int64_t> ParseDate(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The fixed part up to the blank before the zone is 26 characters long. This check makes the
  // indexing below valid and lets substr(26) return an empty zone instead of throwing.
  if (text.size() < 26) return std::nullopt;
  bool day_ok = false;
  // The day name only has to be a known one; it is not compared with the date.
  for (auto d : kDays) day_ok = day_ok || text.substr(0, 3) == d;
  if (!day_ok || text.substr(3, 2) != ", ") return std::nullopt;
  std::tm tm{};
  int value = 0;
  if (!Digits(text, 5, 2, tm.tm_mday) || text[7] != ' ') return std::nullopt;
  int month = -1;
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    if (text.substr(8, 3) == kMonths[m]) month = static_cast<int>(m);
  }
  if (month < 0 || text[11] != ' ') return std::nullopt;
  tm.tm_mon = month;
  if (!Digits(text, 12, 4, value) || text[16] != ' ') return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so June 2011 is stored as 111 and 5.
  tm.tm_year = value - 1900;
  if (!Digits(text, 17, 2, tm.tm_hour) || text[19] != ':' || !Digits(text, 20, 2, tm.tm_min) ||
      text[22] != ':' || !Digits(text, 23, 2, tm.tm_sec) || text[25] != ' ') {
    return std::nullopt;
  }
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
    return std::nullopt;
  }
  const std::string_view zone = text.substr(26);
  std::int64_t offset = 0;
  if (zone.size() == 3 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2, value)) {
    // The zone offset is subtracted at the end: 21:51:35 +01 gives 3600 and comes out as 20:51:35
    // UTC.
    offset = (zone[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(value) * 3600;
  } else if (zone.size() >= 3 && zone.size() <= 5 &&
             std::all_of(zone.begin(), zone.end(),
                         [](char c) { return std::isupper(static_cast<unsigned char>(c)); })) {
    // A zone abbreviation counts as UTC, unless it is the local zone's own.
    tzset();
    // The local abbreviation and its offset are those in force now, not on the parsed date. With
    // daylight saving, the abbreviation of the other half of the year therefore counts as UTC.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_zone && zone == local.tm_zone) offset = local.tm_gmtoff;
  } else {
    return std::nullopt;
  }
  // timegm reads the fields as UTC whatever the local zone is, where mktime would apply the local
  // offset a second time.
  return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

}  // namespace

std::pair<std::string, std::string> GetDateHeader(const platform::http::Request& request) {
  // An empty header counts as absent, so an empty X-Aux-Date still falls through to Date.
  if (auto aux = request.headers.Get("X-Aux-Date"); !aux.empty()) {
    log::Get().WithField("prefix", "hmac").Warning("Using auxiliary header for this request");
    return {"x-aux-date", std::string(aux)};
  }
  if (auto date = request.headers.Get("Date"); !date.empty()) {
    log::Get().Debug("Got date header");
    return {"date", std::string(date)};
  }
  return {"", ""};
}

std::string SignatureString(const platform::http::Request& request,
                            const std::vector<std::string>& headers, std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out += '\n';
    // The listed name is trimmed and lower-cased before it is compared, so " Date" takes the date
    // branch and is written in lower case.
    const std::string name = Lower(Trimmed(headers[i]));
    if (name == "(request-target)") {
      // Only the method is lower-cased. The path goes in as the caller passed it, so its case and
      // escaping affect the signature.
      out += "(request-target): " + Lower(request.method) + " " + std::string(path);
    } else if (name == "date") {
      auto [date_name, value] = GetDateHeader(request);
      // The name comes from GetDateHeader, so a listed "date" gives an "x-aux-date: ..." line when
      // that header is set. With neither header the line is just ": ".
      out += date_name + ": " + value;
    } else {
      // A missing header still gives its line, with an empty value, so that leaving a signed
      // header out of the request changes the signing string.
      out += name + ": " + Trimmed(request.headers.Get(name));
    }
  }
  log::Get().Debug("Generated sig string: " + out);
  return out;
}

Result<std::string> HmacEncodedSignature(std::string_view signing_string, std::string_view secret,
                                         std::string_view algorithm) {
  if (secret.empty()) return Fail("Hmac secret is empty", ErrorKind::kInvalidArgument);
  const EVP_MD* md = algorithm == "hmac-sha256"   ? EVP_sha256()
                     : algorithm == "hmac-sha384" ? EVP_sha384()
                     : algorithm == "hmac-sha512" ? EVP_sha512()
                                                  : EVP_sha1();
  // EVP_MAX_MD_SIZE has room for the longest digest here, the 64 bytes of SHA-512; `len` then
  // gives the real length.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signing_string.data()), signing_string.size(), mac,
       &len);
  // Base64 can contain "+", "/" and "=", which become %2B, %2F and %3D. A SHA-256 digest of 32
  // bytes encodes to 44 characters, the last being "=", so its signature ends in %3D.
  return percent::QueryEscape(base64::StdEncode(std::string_view(reinterpret_cast<char*>(mac), len)));
}

Status ValidateRsaEncodedSignature(std::string_view signing_string, EVP_PKEY* public_key,
                                   std::string_view signature) {
  auto raw = base64::StdDecode(signature);
  if (!raw) {
    log::Get().Error("Error while base64 decoding signature:");
    return Fail("illegal base64 data in signature", ErrorKind::kInvalidArgument);
  }
  // The smart pointer frees the context on every return path. The key stays the caller's.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok =
      EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, public_key) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                       reinterpret_cast<const unsigned char*>(signing_string.data()),
                       signing_string.size()) == 1;
  if (!ok) {
    log::Get().Error("Signature match failed:");
    return Fail("crypto/rsa: verification error", ErrorKind::kPermissionDenied);
  }
  return Ok();
}

bool CheckClockSkew(std::string_view date, double skew_ms, std::int64_t now_ms) {
  auto when = ParseDate(date);
  if (!when) {
    log::Get().WithField("date_string", std::string(date)).Error("Date parsing failed");
    return false;
  }
  // Both sides are in milliseconds. The absolute value is tested, so dates ahead of the clock are
  // limited like old ones, and a difference equal to the skew still passes.
  const std::int64_t difference = now_ms - *when * 1000;
  if (skew_ms <= 0) return true;
  if (static_cast<double>(difference < 0 ? -difference : difference) > skew_ms) {
    log::Get().Debug("Difference is: " + std::to_string(difference));
    return false;
  }
  return true;
}

std::string UpperCaseEscapes(std::string_view signature, bool& found) {
  found = false;
  std::string out(signature);
  auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  // Writing the bound as i + 2 < size avoids unsigned underflow for texts shorter than two
  // characters and keeps both digits readable.
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    // Both digits must be decimal or lower-case hex, so %2b becomes %2B while %2F is left alone.
    // An escape of two decimal digits also sets `found`, though its text stays the same.
    if (out[i] == '%' && lower_hex(out[i + 1]) && lower_hex(out[i + 2])) {
      found = true;
      out[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i + 1])));
      out[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i + 2])));
      i += 2;
    }
  }
  return out;
}

}  // namespace orv::gatewaylib::middleware::tokenauth
