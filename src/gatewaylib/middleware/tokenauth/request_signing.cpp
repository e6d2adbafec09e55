/*
 * Signs a request before it goes upstream. ProcessRequest checks the settings, picks the header
 * names, builds the signing string from them and the request path, signs it with HMAC or RSA, and
 * writes the credential into a header. Picking the names can add a Date header, so it comes before
 * the signing string is built. The same name list then fills the credential's headers parameter,
 * which keeps the order a verifier needs to rebuild the string. A failed step ends with status 500
 * and sets no credential.
 */
#include "gatewaylib/middleware/tokenauth/request_signing.hpp"

#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "gatewaylib/middleware/tokenauth/http_signature_string.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/request/clean_path.hpp"
#include "gatewaylib/request/hop_headers.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/message/blanks.hpp"

namespace orv::gatewaylib::middleware::tokenauth {
namespace {

// Used only when the API configures no list of allowed algorithms. Names are compared exactly,
// including case.
constexpr std::array<std::string_view, 5> kSupportedAlgorithms = {
    "hmac-sha1", "hmac-sha256", "hmac-sha384", "hmac-sha512", "rsa-sha256"};

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The current time of the local zone, "Mon, 02 Jan 2006 15:04:05 MST".
std::string LocalDateNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime returns the length without the terminator, or 0 when the text does not fit the
  // buffer, which gives an empty string.
  const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %Z", &local);
  return std::string(text, n);
}

// Returns true only when it added the header, so the caller knows whether "date" still has to be
// listed. A Date with an empty value counts as missing.
bool AddDateWhenMissing(platform::http::Request& request) {
  if (!request.headers.Get("Date").empty()) return false;
  request.headers.Set("Date", LocalDateNow());
  return true;
}

// The proxy writes these headers itself, so a signature over the incoming values would not match
// what the upstream receives.
bool SetByProxy(std::string_view name) {
  return platform::http::EqualsIgnoreCase(name, "Host") ||
         platform::http::EqualsIgnoreCase(name, "X-Forwarded-For");
}

// The base64 RSASSA-PKCS1-v1_5 signature of the signing string's SHA-256 digest.
Result<std::string> RsaEncodedSignature(std::string_view signing_string, EVP_PKEY* key) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Owned by the digest context once signing is initialised, so it must not be freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(signing_string.data());
  // The call with a null output buffer only asks for the largest signature size; the next call
  // signs. A 2048-bit key gives 256 bytes, which become 344 base64 characters.
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data, signing_string.size()) != 1) {
    return Fail("crypto/rsa: signing failed", ErrorKind::kInternal);
  }
  std::string signature(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len, data,
                     signing_string.size()) != 1) {
    return Fail("crypto/rsa: signing failed", ErrorKind::kInternal);
  }
  // The second call sets len to the bytes really written, which may be fewer than first reported.
  signature.resize(len);
  return base64::StdEncode(signature);
}

// Logs first, because the text is then moved into the outcome.
Outcome SigningFailed(std::string text) {
  log::Get().Error(text);
  return Outcome::Failed(std::move(text), 500);
}

}  // namespace

std::vector<std::string> SignedHeaderList(platform::http::Request& request,
                                          const std::vector<std::string>& configured) {
  std::vector<std::string> names;
  if (!configured.empty()) {
    for (const auto& name : configured) {
      // The name keeps its configured spelling, so "X-Custom" appears that way in the credential.
      if (!request.headers.Get(name).empty()) names.push_back(name);
    }
    if (names.empty()) {
      // The result is not needed here, since "date" is listed whether or not the header was just
      // added.
      AddDateWhenMissing(request);
      names = {"(request-target)", "date"};
    }
    return names;
  }
  names.push_back("(request-target)");
  {
    // The filter and the walk over the headers end with this block, before a Date is added and the
    // header list changes.
    const request::HopFilter hop(request.headers, true);
    for (const auto& field : request.headers.All()) {
      if (hop.Drops(field.name) || SetByProxy(field.name)) continue;
      std::string name = LowerAscii(platform::http::detail::TrimBlanks(field.name));
      // A header sent several times is listed once, at its first position.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  // A Date that came with the request was already listed by the walk above, in its own place; an
  // added one goes last.
  if (AddDateWhenMissing(request)) names.push_back("date");
  return names;
}

std::string SigningRequestPath(const Exchange& x) {
  if (const std::string* rewritten = x.context.ctxGetURLRewriteTarget()) {
    // Any scheme ("orv://" loops too): the path and query after the authority.
    std::string_view url = *rewritten;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
      const auto path = url.find_first_of("/?", scheme + 3);
      url = path == std::string_view::npos ? std::string_view() : url.substr(path);
    }
    const auto question = url.find('?');
    std::string uri(request::RawPath(url.substr(0, question)));
    // A bare "?" at the end is dropped; otherwise the query is appended with its question mark.
    if (question != std::string_view::npos && question + 1 < url.size()) {
      uri += url.substr(question);
    }
    return uri;
  }
  const auto query = [&] { return x.request.raw_query.empty() ? "" : "?" + x.request.raw_query; };
  const auto& d = *x.api.definition();
  if (!d.Proxy.StripListenPath) return request::EscapedPath(x.request.path) + query();
  std::string stripped = x.api.spec->StripListenPath(x.request, x.request.path);
  // Stripping "/api/" from "/api/items" can leave "items"; the request target has to start with a
  // slash.
  if (!stripped.starts_with('/')) stripped.insert(0, "/");
  return request::EscapedPath(stripped) + query();
}

Outcome RequestSigning::ProcessRequest(Exchange& x, const Json&) {
  const auto& d = *x.api.definition();
  const auto& meta = d.RequestSigning;
  // Either a secret or a certificate id is enough here. Whether it suits the algorithm is checked
  // later, in the signing branches.
  if ((meta.Secret.empty() && meta.CertificateId.empty()) || meta.KeyId.empty() ||
      meta.Algorithm.empty()) {
    return SigningFailed("Fields required for signing the request are missing");
  }
  // A configured list replaces the built-in one entirely: with only "hmac-sha256" allowed,
  // "hmac-sha1" is refused although it is supported.
  const bool allowed =
      d.HmacAllowedAlgorithms.empty()
          ? std::find(kSupportedAlgorithms.begin(), kSupportedAlgorithms.end(), meta.Algorithm) !=
                kSupportedAlgorithms.end()
          : std::find(d.HmacAllowedAlgorithms.begin(), d.HmacAllowedAlgorithms.end(),
                      meta.Algorithm) != d.HmacAllowedAlgorithms.end();
  if (!allowed) {
    log::Get().WithField("algorithm", meta.Algorithm).Error("Algorithm not supported");
    return Outcome::Failed("Request signing algorithm is not supported", 500);
  }
  const bool rsa = meta.Algorithm.starts_with("rsa");
  // The certificate store is read on a worker, before the request is changed.
  if (rsa && !meta.CertificateId.empty() && !x.may_block) return Outcome::WouldBlock();
  const std::vector<std::string> configured(meta.HeaderList.begin(), meta.HeaderList.end());
  const std::vector<std::string> names = SignedHeaderList(x.request, configured);
  const std::string signing_string = SignatureString(x.request, names, SigningRequestPath(x));

  std::string signature;
  if (rsa) {
    if (meta.CertificateId.empty()) return SigningFailed("CertificateID is empty");
    // Calling an empty std::function would throw, so a step built without a store reports the
    // certificate as not found.
    auto key = private_keys_ ? private_keys_(meta.CertificateId) : nullptr;
    if (!key) return SigningFailed("Certificate not found");
    // The lookup may return a key of another type, such as EC, which cannot make this signature.
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
      return SigningFailed("Certificate does not contain RSA private key");
    }
    auto made = RsaEncodedSignature(signing_string, key.get());
    if (!made) {
      log::Get().WithError(made.error().message).Error("Error while generating signature:");
      return Outcome::Failed(made.error().message, 500);
    }
    signature = std::move(*made);
  } else {
    auto made = HmacEncodedSignature(signing_string, meta.Secret, meta.Algorithm);
    if (!made) return Outcome::Failed(made.error().message, 500);
    signature = std::move(*made);
  }
  std::string headers;
  for (const auto& name : names) headers += (headers.empty() ? "" : " ") + name;
  const std::string credential = "Signature keyId=\"" + meta.KeyId + "\",algorithm=\"" +
                                 meta.Algorithm + "\",headers=\"" + headers + "\",signature=\"" +
                                 signature + "\"";
  // Canonical form turns "x-signature" into "X-Signature". Set replaces an earlier value, so by
  // default a client's own Authorization does not reach the upstream.
  const std::string field =
      meta.SignatureHeader.empty() ? "Authorization" : request::CanonicalHeaderKey(meta.SignatureHeader);
  x.request.headers.Set(field, credential);
  log::Get().Debug("Setting signature header: " + field);
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::tokenauth
