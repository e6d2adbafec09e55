#pragma once
// Drives the browser round trip of a social sign-in: begin (start the provider's
// authorisation, keep it in a signed cookie, redirect) and complete (restore it from the
// cookie, check the state, authorise with the callback's parameters, fetch the user).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "identitybroker/error/handle_error.hpp"
#include "identitybroker/loginsession/signed_cookie_store.hpp"
#include "identitybroker/providerregistry/provider_registry.hpp"
#include "identitybroker/quelp/interfaces.hpp"
#include "identitybroker/quelp/provider_user.hpp"

namespace orv::identitybroker::loginsession {

inline constexpr std::string_view kSessionName = "_gothic_session";
inline constexpr std::string_view kStateKey = "state";
// The callback address of the provider that began the sign-in: it names the profile and the
// provider, and only that callback completes the sign-in.
inline constexpr std::string_view kCallbackKey = "callback";
inline constexpr std::string_view kLabel = "LOGIN SESSION";
inline constexpr std::string_view kTag = "[LOGIN SESSION]";
// A sign-in that has not come back within this time starts again.
inline constexpr std::chrono::seconds kLoginCookieLifetime{600};

inline constexpr std::string_view kNoProviderSelected = "you must select a provider";
inline constexpr std::string_view kCannotGetSessionStore = "cannot get session store";
inline constexpr std::string_view kNoMatchingSession =
    "could not find a matching session for this request";
inline constexpr std::string_view kStateMismatch = "state token mismatch";
inline constexpr std::string_view kBegunElsewhere =
    "this sign-in was begun at another profile or provider";

// The cookie signing key: "ORV_IB_SESSION_SECRET", else "SESSION_SECRET" (possibly empty).
std::string KeyFromEnv();

// "provider", else ":provider", else "you must select a provider".
Result<std::string> getProviderName(const quelp::PathParams& params);

// A fresh unguessable state value.
std::string NewState(const platform::http::Request& r);

struct LoginSession {
  std::shared_ptr<SignedCookieStore> Store;
  std::function<Result<std::string>(const quelp::PathParams&)> GetProviderName = getProviderName;
  std::function<std::string(const platform::http::Request&)> GetState = NewState;
  error::ErrorHandler AuthErrorHandler = nullptr;

  // Answers 307 to the provider, or hands the failure to AuthErrorHandler with status 400.
  void BeginAuthHandler(platform::http::Response& w, const platform::http::Request& r,
                        const providerregistry::ProviderRegistry& registry,
                        const quelp::PathParams& params) const;
  Result<std::string> GetAuthURL(platform::http::Response& w, const platform::http::Request& r,
                                 const providerregistry::ProviderRegistry& registry,
                                 const quelp::PathParams& params) const;
  // The callback: the signed-in user, or why not. The login cookie is cleared once read.
  Result<quelp::ProviderUser> CompleteUserAuth(platform::http::Response& w,
                                               const platform::http::Request& r,
                                               const providerregistry::ProviderRegistry& registry,
                                               const quelp::PathParams& params) const;
};

// The process's helper, made at first use with the key from KeyFromEnv.
LoginSession& Default();

}  // namespace orv::identitybroker::loginsession
