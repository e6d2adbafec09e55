/*
 * Carries a sign-in across the browser's trip to the provider and back. BeginAuthHandler relies on
 * GetAuthURL, which starts the provider's session and saves it, with the state and the provider's
 * callback address, in one signed cookie before the redirect is answered. CompleteUserAuth reads
 * that cookie, checks it against the provider and the request, and only then lets the provider
 * authorise and fetch the user. The cookie is all that links the two halves, so both need the same
 * signing key.
 */
#include "identitybroker/loginsession/login_session.hpp"

#include <cstdlib>

#include "identitybroker/log/broker_log.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"

namespace orv::identitybroker::loginsession {
namespace http = platform::http;
namespace {

// Unset and empty look the same to callers, so an empty ORV_IB_SESSION_SECRET falls back to
// SESSION_SECRET.
std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsHttps(std::string_view url) { return url.starts_with("https://"); }

}  // namespace

std::string KeyFromEnv() {
  std::string legacy = EnvValue("SESSION_SECRET");
  std::string key = EnvValue("ORV_IB_SESSION_SECRET");
  auto& logger = log::Own();
  if (!key.empty()) {
    if (!legacy.empty()) {
      logger.Warning(
          "SESSION_SECRET is deprecated, ORV_IB_SESSION_SECRET overrides it when you set both.");
    }
    return key;
  }
  if (legacy.empty()) {
    logger.Warning(std::string(kLabel) +
                   ": no ORV_IB_SESSION_SECRET environment variable is set. The default cookie "
                   "store is not available and any calls will fail. Ignore this warning if you "
                   "are using a different store.");
  }
  // May be empty: SignedCookieStore then fails Get and Save instead of signing with an empty key.
  return legacy;
}

Result<std::string> getProviderName(const quelp::PathParams& params) {
  for (const char* name : {"provider", ":provider"}) {
    if (auto it = params.find(name); it != params.end() && !it->second.empty()) return it->second;
  }
  return Fail(std::string(kNoProviderSelected), ErrorKind::kInvalidArgument);
}

std::string NewState(const http::Request&) { return base64::RawStdEncode(secure::RandomBytes(32)); }

// The response is touched only by Save at the end, so a failure in an earlier step leaves no
// cookie behind.
Result<std::string> LoginSession::GetAuthURL(http::Response& w, const http::Request& r,
                                             const providerregistry::ProviderRegistry& registry,
                                             const quelp::PathParams& params) const {
  auto name = GetProviderName(params);
  if (!name) return std::unexpected(name.error());
  auto provider = registry.GetProvider(*name);
  if (!provider) return std::unexpected(provider.error());
  std::string state = GetState(r);
  auto session = (*provider)->BeginAuth(state);
  if (!session) return std::unexpected(session.error());
  auto url = (*session)->GetAuthURL();
  if (!url) return std::unexpected(url.error());
  // A cookie that cannot be read is replaced by a fresh session.
  SessionValues values = Store->Get(r, kSessionName).value_or(SessionValues{});
  // One cookie name serves all providers, so a second sign-in begun in the same browser replaces
  // the first one's session, state and callback.
  values[std::string(kSessionName)] = (*session)->Marshal();
  values[std::string(kStateKey)] = state;
  values[std::string(kCallbackKey)] = (*provider)->CallbackURL();
  // Browsers do not send a Secure cookie to a plain http address, so the flag follows the
  // callback's scheme; otherwise an http callback would arrive without its session.
  if (auto saved = Store->Save(w, kSessionName, values, IsHttps((*provider)->CallbackURL()));
      !saved) {
    return std::unexpected(saved.error());
  }
  return url;
}

void LoginSession::BeginAuthHandler(http::Response& w, const http::Request& r,
                                    const providerregistry::ProviderRegistry& registry,
                                    const quelp::PathParams& params) const {
  auto url = GetAuthURL(w, r, registry, params);
  if (!url) {
    if (AuthErrorHandler) AuthErrorHandler(kTag, url.error().message, url.error(), 400, w, r);
    return;
  }
  w.Header().Set("Location", *url);
  w.WriteHeader(307);
}

Result<quelp::ProviderUser> LoginSession::CompleteUserAuth(
    http::Response& w, const http::Request& r, const providerregistry::ProviderRegistry& registry,
    const quelp::PathParams& params) const {
  auto name = GetProviderName(params);
  if (!name) return std::unexpected(name.error());
  auto found = registry.GetProvider(*name);
  if (!found) return std::unexpected(found.error());
  providerregistry::Provider& provider = **found;
  // A missing cookie gives empty values and fails below as "no matching session"; an error here
  // means the cookie was unreadable, expired, or the store has no key.
  auto values = Store->Get(r, kSessionName);
  if (!values) return Fail(std::string(kCannotGetSessionStore), ErrorKind::kFailedPrecondition);
  auto saved = values->find(std::string(kSessionName));
  if (saved == values->end() || saved->second.empty()) {
    return Fail(std::string(kNoMatchingSession), ErrorKind::kNotFound);
  }
  // The login session is single-use: whatever happens next, the browser drops it.
  Store->Clear(w, kSessionName, IsHttps(provider.CallbackURL()));
  // Begun at this profile's provider: another profile's callback, of this organisation or of
  // another, never completes it, even for a provider of the same name.
  auto begun_at = values->find(std::string(kCallbackKey));
  if (begun_at == values->end() || begun_at->second != provider.CallbackURL()) {
    return Fail(std::string(kBegunElsewhere), ErrorKind::kPermissionDenied);
  }
  // A provider that does not use state skips this check. For the others an empty kept state is
  // refused outright, since it would otherwise equal an empty one in the request.
  if (provider.UsesState()) {
    auto kept = values->find(std::string(kStateKey));
    if (kept == values->end() || kept->second.empty() ||
        !secure::ConstantTimeEquals(kept->second, r.Query("state"))) {
      return Fail(std::string(kStateMismatch), ErrorKind::kPermissionDenied);
    }
  }
  auto session = provider.UnmarshalSession(saved->second);
  if (!session) return std::unexpected(session.error());
  // Authorize runs before FetchUser on the same session object, so what the provider learns from
  // the callback's parameters is there for the fetch.
  if (auto authorised = (*session)->Authorize(provider, r.QueryValues()); !authorised) {
    return std::unexpected(authorised.error());
  }
  return provider.FetchUser(**session);
}

LoginSession& Default() {
  // The environment is read once, at the first call; later changes to the variables do not reach
  // this helper.
  static LoginSession helper{
      .Store = std::make_shared<SignedCookieStore>(KeyFromEnv(), kLoginCookieLifetime)};
  return helper;
}

}  // namespace orv::identitybroker::loginsession
