/*
 * Builds the service-provider side of SAML for a profile and keeps it in a process-wide map, while
 * pending requests live in signed browser cookies and not on the server. MiddlewareForProfile
 * returns the kept object as long as the settings' fingerprint matches, and otherwise builds and
 * stores a new one. TrackRequest signs a cookie with that object's key and PendingRequests
 * verifies it with the same key, so a changed key ends the requests still pending. Kept objects
 * are const and shared, so a caller can go on using one that has been replaced or dropped.
 */
#include "identitybroker/providers/saml_middleware.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "gatewaylib/certs/manager.hpp"
#include "identitybroker/providers/provider_common.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/http/message/cookie.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

orv::log::Entry MiddlewareLog() { return ProviderLog(SAMLLogTag); }

struct Kept {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const SAMLMiddleware>> by_profile;
};

Kept& State() {
  static Kept kept;
  return kept;
}

// The "." that joins payload and signature in a cookie is in neither base64 alphabet, so the first
// "." is the separator.
std::string UrlBase64(std::string_view bytes) {
  std::string out = base64::RawStdEncode(bytes);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::optional<std::string> FromUrlBase64(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  return base64::RawStdDecode(text);
}

// EVP_DigestSign runs twice: with a null buffer it reports the largest size, then it writes the
// signature and sets `len` to the length used, hence the final resize. An OpenSSL failure gives an
// empty string.
std::string SignWith(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t len = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return "";
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return "";
  }
  sig.resize(len);
  return sig;
}

// Both calls are compared with 1 because OpenSSL may also return negative values for errors, which
// would count as true in a plain test.
bool VerifiedBy(EVP_PKEY* key, std::string_view data, std::string_view sig) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// Every cookie of the request whose name starts with `prefix`, as name and value.
std::vector<std::pair<std::string, std::string>> CookiesStartingWith(
    const platform::http::Request& r, std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view line : r.headers.Values("Cookie")) {
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view part = line.substr(0, semi);
      // Moved on before the `continue` below, so a skipped cookie cannot stall the loop.
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos || !part.starts_with(prefix)) continue;
      out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
  }
  return out;
}

std::string PathOf(const std::string& url) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return "/";
  return url.substr(slash, url.find_first_of("?#", slash) - slash);
}

// Covers the settings that Build reads; changing a claim name or FailureRedirect costs no rebuild.
// A setting newly used in Build must be added here, or the old middleware stays in use. The JSON
// array keeps values apart: "a","bc" and "ab","c" differ, where plain joining would make them
// equal.
std::string Fingerprint(const std::string& profile_id, const SAMLConfig& c) {
  return record::DumpJson(record::Json{profile_id, c.IDPMetadataURL, c.CertLocation, c.SAMLBaseURL,
                                       c.ForceAuthentication, c.SAMLBinding});
}

// The certificate and both URLs are checked before the metadata is fetched, so a mistake in them
// fails without a call to the IdP.
Result<std::shared_ptr<const SAMLMiddleware>> Build(const std::string& profile_id,
                                                    const SAMLConfig& config) {
  auto log = MiddlewareLog();
  log.Debug("Initialising middleware SAML");
  auto middleware = std::make_shared<SAMLMiddleware>();
  middleware->settings_fingerprint = Fingerprint(profile_id, config);

  auto cert_path = ResolveCertLocation(config.CertLocation);
  if (!cert_path) {
    log.WithError(cert_path.error().message).Error("certificate was not loaded");
    return std::unexpected(cert_path.error());
  }
  // A manager of its own that reads files only (there is no store behind it).
  auto manager = gatewaylib::certs::NewCertificateManager({.file_ids = true, .logger = log});
  auto certs = manager->List({*cert_path}, gatewaylib::certs::kCertificateAny);
  if (certs.empty() || !certs.front() || !certs.front()->leaf) {
    log.Error("certificate was not loaded");
    return Fail("certificate was not loaded", ErrorKind::kFailedPrecondition);
  }
  if (auto ok = platform::curl::CheckWebUrl(config.IDPMetadataURL); !ok) {
    log.WithError(ok.error().message)
        .Error("Error parsing IDP metadata URL: " + ok.error().message);
    return std::unexpected(ok.error());
  }
  log.Debug("IDPmetadataURL is: " + config.IDPMetadataURL);
  if (auto ok = platform::curl::CheckWebUrl(config.SAMLBaseURL); !ok) {
    log.WithError(ok.error().message).Error("Error parsing SAMLBaseURL: " + ok.error().message);
    return std::unexpected(ok.error());
  }
  auto idp = platform::saml::FetchIdPMetadata(config.IDPMetadataURL);
  if (!idp) {
    log.WithError(idp.error().message)
        .Error("Error retrieving IDP Metadata: " + idp.error().message);
    return std::unexpected(idp.error());
  }
  log.Debug("Root URL: " + config.SAMLBaseURL);
  const auto& cert = *certs.front();
  if (!cert.private_key || EVP_PKEY_base_id(cert.private_key.get()) != EVP_PKEY_RSA) {
    log.Error("the certificate's RSA private key is missing: an RSA private key is needed");
    return Fail("RSA private key missing", ErrorKind::kFailedPrecondition);
  }
  middleware->key = cert.private_key;
  middleware->certificate_der = cert.chain.front();
  middleware->idp = std::move(*idp);
  const std::string root = "auth/" + profile_id + "/saml/";
  middleware->metadata_url = ResolveAgainstBase(config.SAMLBaseURL, root + "metadata");
  middleware->acs_url = ResolveAgainstBase(config.SAMLBaseURL, root + "callback");
  middleware->slo_url = ResolveAgainstBase(config.SAMLBaseURL, root + "slo");
  // Becomes the path of the cookies, which confines them to the callback.
  middleware->acs_path = PathOf(middleware->acs_url);
  middleware->entity_id = middleware->metadata_url;
  middleware->force_authn = config.ForceAuthentication;
  middleware->binding = config.SAMLBinding;
  log.Debug("SP metadata URL: " + middleware->metadata_url);
  log.Debug("SP acs URL: " + middleware->acs_url);
  return std::shared_ptr<const SAMLMiddleware>(std::move(middleware));
}

}  // namespace

// The cookie value is payload "." signature, and the signature covers the encoded payload, so
// PendingRequests can verify it before parsing the JSON. The random name suffix gives each request
// a cookie of its own, so logins begun in several tabs do not overwrite each other.
std::string SAMLMiddleware::TrackRequest(platform::http::Response& w,
                                         const PendingRequest& request) const {
  const std::string relay_state = secure::RandomLettersAndDigits(32);
  // The expiry goes into the signed payload because max_age is enforced by the browser alone. A
  // request tracked at second 1000 has "exp" 1090 and still counts at 1090, but not at 1091.
  const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                           (Clock::now() + kSAMLRequestLifetime).time_since_epoch())
                           .count();
  const std::string payload = UrlBase64(
      record::DumpJson(record::Json{{"id", request.id}, {"uri", request.uri}, {"exp", expires}}));
  platform::http::SetCookie(
      w, {.name = std::string(kSAMLCookiePrefix) + relay_state,
          .value = payload + "." + UrlBase64(SignWith(key.get(), payload)),
          .path = acs_path,
          .max_age = static_cast<int>(kSAMLRequestLifetime.count()),
          .secure = acs_url.starts_with("https://"),
          .http_only = true,
          // The IdP posts back from another site: the browser must send the cookie along.
          .same_site = "None"});
  return relay_state;
}

// A cookie that fails a check is skipped rather than ending the search, as unrelated cookies may
// share the prefix. No match gives an empty list.
std::vector<PendingRequest> SAMLMiddleware::PendingRequests(
    const platform::http::Request& r) const {
  std::vector<PendingRequest> out;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  for (const auto& [name, value] : CookiesStartingWith(r, kSAMLCookiePrefix)) {
    auto dot = value.find('.');
    if (dot == std::string::npos) continue;
    const std::string payload = value.substr(0, dot);
    auto sig = FromUrlBase64(value.substr(dot + 1));
    auto json = FromUrlBase64(payload);
    if (!sig || !json || !VerifiedBy(key.get(), payload, *sig)) continue;
    auto doc = record::ParseJsonOrDiscarded(*json);
    if (!doc.is_object() || !doc["exp"].is_number_integer() || doc["exp"].get<long long>() < now) {
      continue;
    }
    const std::string id = doc.value("id", "");
    if (!id.empty()) out.push_back({id, doc.value("uri", "")});
  }
  return out;
}

Result<std::string> ResolveCertLocation(std::string_view location) {
  const std::string home = SAMLHomeDir();
  std::error_code ec;
  const fs::path home_path =
      fs::weakly_canonical(home.empty() ? fs::current_path() : fs::path(home), ec);
  if (location.empty()) return Fail("CertLocation is empty", ErrorKind::kInvalidArgument);
  const fs::path given(location);
  // Compares whole path components, so "a..b" passes while "a/../b" is refused even though it
  // would stay inside.
  for (const auto& part : given) {
    if (part == "..")
      return Fail("CertLocation may not contain \"..\"", ErrorKind::kInvalidArgument);
  }
  const fs::path joined = given.is_absolute() ? given : home_path / given;
  // Symbolic links are followed before the check, so none can lead out of the directory.
  const fs::path real = fs::weakly_canonical(joined, ec);
  if (ec) return Fail("CertLocation cannot be resolved", ErrorKind::kInvalidArgument);
  // Compared component by component: with home "/srv/saml", "/srv/saml/a.pem" uses up all of home,
  // while "/srv/saml2/a.pem" differs at "saml2", where a string prefix test would let it in.
  auto [home_end, real_it] =
      std::mismatch(home_path.begin(), home_path.end(), real.begin(), real.end());
  if (home_end != home_path.end()) {
    return Fail("CertLocation must lie inside the home directory", ErrorKind::kPermissionDenied);
  }
  return real.string();
}

std::string ResolveAgainstBase(std::string_view base, std::string_view relative) {
  std::string_view b = base.substr(0, base.find_first_of("?#"));
  auto scheme = b.find("://");
  auto path_start = b.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  // Without a path, the rfind below would hit the scheme's slashes and lose the host.
  if (path_start == std::string_view::npos) return std::string(b) + "/" + std::string(relative);
  return std::string(b.substr(0, b.rfind('/') + 1)) + std::string(relative);
}

// Two callers may both find nothing and build at the same time; each gets its own result, and the
// later store stays in the map.
Result<std::shared_ptr<const SAMLMiddleware>> MiddlewareForProfile(const std::string& profile_id,
                                                                   const SAMLConfig& config) {
  auto& state = State();
  const std::string fingerprint = Fingerprint(profile_id, config);
  {
    std::lock_guard lock(state.mutex);
    auto it = state.by_profile.find(profile_id);
    if (it != state.by_profile.end() && it->second->settings_fingerprint == fingerprint) {
      return it->second;
    }
  }
  // Built without the lock: the IdP's metadata is fetched over the network.
  auto built = Build(profile_id, config);
  // A failed build leaves the map as it was, so an earlier middleware stays available through
  // KeptMiddleware and the next call tries again.
  if (!built) return built;
  std::lock_guard lock(state.mutex);
  state.by_profile[profile_id] = *built;
  return built;
}

// Neither builds nor compares settings, so the result may stem from earlier settings, and it is
// null until a build for the profile has succeeded.
std::shared_ptr<const SAMLMiddleware> KeptMiddleware(const std::string& profile_id) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.by_profile.find(profile_id);
  return it == state.by_profile.end() ? nullptr : it->second;
}

// The next MiddlewareForProfile call builds afresh and fetches the metadata again. A build under
// way at this moment still stores its result.
void ForgetSAMLMiddlewares() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.by_profile.clear();
}

}  // namespace orv::identitybroker::providers
