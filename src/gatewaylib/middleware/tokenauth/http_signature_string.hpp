#pragma once
// What an HTTP signature is made over and how: the signing string of a request, the HMAC
// signature text, the RSA check and the date's clock skew. Outbound request signing makes its
// signatures with the same signing string and HMAC encoder.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

// ("x-aux-date", value) when X-Aux-Date is set, else ("date", value) when Date is, else two
// empty texts.
std::pair<std::string, std::string> GetDateHeader(const platform::http::Request& request);

// One "name: value" line per listed header, joined by "\n": "(request-target)" gives
// "(request-target): <method, lower case> <path>", "date" the date header's line.
std::string SignatureString(const platform::http::Request& request,
                            const std::vector<std::string>& headers, std::string_view path);

// The query-escaped standard base64 of the HMAC of the signing string: SHA-256, -384 or -512
// for "hmac-sha256", "hmac-sha384", "hmac-sha512", SHA-1 for any other name. An empty secret
// is an error: "Hmac secret is empty".
Result<std::string> HmacEncodedSignature(std::string_view signing_string, std::string_view secret,
                                         std::string_view algorithm);

// Whether the base64 signature is an RSASSA-PKCS1-v1_5 signature of the signing string's
// SHA-256 digest (whatever hash the algorithm names: clients sign that way).
Status ValidateRsaEncodedSignature(std::string_view signing_string, EVP_PKEY* public_key,
                                   std::string_view signature);

// Whether the date ("Mon, 02 Jan 2006 15:04:05 MST", or with a "-07" hour offset) parses and
// lies within `skew_ms` milliseconds of `now_ms`; a skew of 0 or less sets no limit. A date
// that does not parse always fails.
bool CheckClockSkew(std::string_view date, double skew_ms, std::int64_t now_ms);

// Every "%xx" escape written with lower-case hex digits, upper-cased.
std::string UpperCaseEscapes(std::string_view signature, bool& found);

}  // namespace orv::gatewaylib::middleware::tokenauth
