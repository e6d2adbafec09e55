/*
 * Finishes a sign-in by turning the provider's identity into a dashboard or portal session, an
 * OAuth token or a standard token, and writes the HTTP answer. Init must succeed first, because it
 * stores the profile and settings that later steps read. The action type then picks one flow: the
 * dashboard and portal flows obtain a nonce and redirect with it, while the two token flows revoke
 * the remembered token, request a new one and remember that. Log entries come from one
 * process-wide slot guarded by a mutex.
 */
#include "identitybroker/quelp/identity-handlers/orv_identity_handler.hpp"

#include <mutex>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/quelp/identity-handlers/identity_rules.hpp"
#include "lib/record/time.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::identitybroker::identityhandlers {
namespace http = platform::http;
namespace {

constexpr std::string_view kPrefix = "ORV ID HANDLER";
// Guards the entry in LogSlot, which Init replaces while other threads may be copying it.
std::mutex log_mutex;
std::once_flag logger_rebound;

// The entry is built on first use, not at program start. Callers must hold log_mutex while they
// use the reference.
orv::log::Entry& LogSlot() {
  static orv::log::Entry entry = log::Prefixed(log::Current(), kPrefix);
  return entry;
}

// Returns a copy, so the lock is held only for the copying and not while a message is written.
orv::log::Entry HandlerLog() {
  std::lock_guard lock(log_mutex);
  return LogSlot();
}

// Failure texts go through here as well as success texts, so both carry status 200. Header, status
// and body are set in the order in which an HTTP response is sent.
void ReplyText(http::Response& w, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(200);
  w.Write(text);
}

void Redirect(http::Response& w, const std::string& location) {
  w.Header().Set("Location", location);
  w.WriteHeader(301);
}

template <class T>
void ReplyJson(http::Response& w, const T& value) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(record::ToJson(value));
}

// Traces an identity by its user id and provider only.
orv::log::Entry ForUser(const quelp::ProviderUser& user) {
  return HandlerLog().WithField("user_id", user.UserID).WithField("provider", user.Provider);
}

}  // namespace

Status OrvIdentityHandler::Init(const std::any& conf) {
  // Only the first Init in the process rebinds the logger; later handlers share the result. The
  // inner block releases log_mutex before ReloadLogger runs, so that call is not made under the
  // lock.
  std::call_once(logger_rebound, [] {
    {
      std::lock_guard lock(log_mutex);
      LogSlot() = log::Prefixed(log::Get(), kPrefix);
    }
    orvapi::ReloadLogger();
  });
  // The pointer form of any_cast yields null on a mismatch instead of throwing. `conf` must hold a
  // quelp::Profile itself, not a pointer to one.
  const auto* profile = std::any_cast<quelp::Profile>(&conf);
  if (!profile) return Fail("identity handler needs a profile", ErrorKind::kInvalidArgument);
  profile_ = *profile;
  auto log = HandlerLog();
  auto settings = ReadIdentitySettings(profile_.IdentityHandlerConfig, &log);
  if (!settings) return std::unexpected(settings.error());
  // settings_ is replaced only after the whole configuration has been read without error.
  settings_ = std::move(*settings);
  return Ok();
}

// Dispatches on the action of the `profile` argument, while the helpers also read profile_ and
// settings_ from Init, so both profiles are expected to be the same one. An action outside these
// four writes nothing to the response.
void OrvIdentityHandler::CompleteIdentityAction(http::Response& w, const http::Request&,
                                                const std::any& identity,
                                                const quelp::Profile& profile) {
  const auto* user = std::any_cast<quelp::ProviderUser>(&identity);
  if (!user) {
    HandlerLog().Error("identity is not a provider user");
    ReplyText(w, kLoginFailed);
    return;
  }
  const std::string& action = profile.ActionType;
  if (action == quelp::kGenerateOrLoginUserProfile) {
    CompleteIdentityActionForDashboard(w, *user, profile);
  } else if (action == quelp::kGenerateOrLoginDeveloperProfile) {
    CompleteIdentityActionForPortal(w, *user, profile);
  } else if (action == quelp::kGenerateOAuthTokenForClient) {
    CompleteIdentityActionForOAuth(w, *user, profile);
  } else if (action == quelp::kGenerateTemporaryAuthToken) {
    CompleteIdentityActionForTokenAuth(w, *user, profile);
  }
}

// Asks the dashboard API for a nonce that stands for this user. It uses profile_ rather than an
// argument, so Init has to come first, and it writes no response: the calling flow answers on
// failure.
Result<std::string> OrvIdentityHandler::CreateIdentity(const quelp::ProviderUser& user) {
  auto log = HandlerLog();
  // Only the dashboard and portal actions map to a section, so any other action stops here before
  // the API is called.
  auto section = mapActionToModule(profile_.ActionType);
  if (!section) {
    log.Error("invalid action: " + profile_.ActionType);
    log.Error("Failed to assign module: " + section.error().message);
    return std::unexpected(section.error());
  }
  SSOAccessData access;
  access.ForSection = *section;
  access.OrgID = profile_.OrgID;
  access.EmailAddress = ChooseEmail(user, profile_.CustomEmailField);
  // The chosen address is passed on, not user.Email, so a user without names is shown under the
  // same address the nonce carries.
  access.DisplayName = DisplayName(user, access.EmailAddress);
  access.GroupID = GetGroupId(user, profile_.CustomUserGroupField, profile_.DefaultUserGroupID,
                              profile_.UserGroupMapping);
  auto reply = API->CreateSSONonce(settings_.DashboardCredential, access);
  if (reply.error) {
    // The message passes through Redact together with the credential before it is logged.
    log.Error("API Response error: " +
              API->Redact(reply.error->message, settings_.DashboardCredential));
    return std::unexpected(*reply.error);
  }
  // The object test must precede the member lookups, since the reply may be any JSON value. The
  // nonce itself is the text in "Meta".
  if (!reply.value.is_object() || !reply.value.contains("Meta") ||
      !reply.value["Meta"].is_string()) {
    return Fail("the nonce reply holds no nonce", ErrorKind::kProtocol);
  }
  return reply.value["Meta"].get<std::string>();
}

void OrvIdentityHandler::CompleteIdentityActionForDashboard(http::Response& w,
                                                            const quelp::ProviderUser& user,
                                                            const quelp::Profile& profile) {
  auto nonce = CreateIdentity(user);
  if (!nonce) {
    ForUser(user).WithError(nonce.error().message).Error("Nonce creation failed");
    ReplyText(w, kLoginFailed);
    return;
  }
  // Checked after the nonce was made, so a profile without a return URL still causes one API call
  // per sign-in.
  if (profile.ReturnURL.empty()) {
    HandlerLog().Error(
        "No return URL found, cannot redirect. (Check why no URL redirect on the profile) ");
    ReplyText(w, "Check with your admin why there's no URI defined");
    return;
  }
  Redirect(w, profile.ReturnURL + "?nonce=" + *nonce);
}

// Creates the nonce first, then stores it in the developer's record, and redirects only once that
// write has succeeded. A failure at any of these steps ends the flow with the login-failed text.
void OrvIdentityHandler::CompleteIdentityActionForPortal(http::Response& w,
                                                         const quelp::ProviderUser& given,
                                                         const quelp::Profile& profile) {
  ForUser(given).Info("Creating nonce");
  auto nonce = CreateIdentity(given);
  if (!nonce) {
    ForUser(given).WithError(nonce.error().message).Error("Nonce creation failed: ");
    ReplyText(w, kLoginFailed);
    return;
  }
  // Works on a copy because a configured claim may replace the user id. `given` stays as the
  // provider sent it and is still used for the nonce and the e-mail.
  quelp::ProviderUser user = given;
  if (!profile.CustomUserIDField.empty() && user.RawData.is_object()) {
    auto claim = user.RawData.find(profile.CustomUserIDField);
    if (claim != user.RawData.end() && !claim->is_null()) {
      if (!claim->is_string()) {
        ForUser(given).Error("the user id claim is not a text");
        ReplyText(w, kLoginFailed);
        return;
      }
      user.UserID = claim->get<std::string>();
    }
  }
  std::string sso_key = SSOKey(user.UserID, user.Provider);
  // The portal refuses a developer without e-mail: an identity the provider gave none gets the
  // address its nonce carries, which the portal's sign-in page writes to the record anyway.
  const std::string email =
      given.Email.empty() ? ChooseEmail(given, profile.CustomEmailField) : given.Email;
  const std::string& cred = settings_.DashboardCredential;
  auto found = API->GetDeveloperBySSOKey(cred, sso_key);
  // Has to come before the test of the error below, which takes an error as an absent developer
  // and creates one; a refused credential must not lead there.
  if (!found.authorised) {
    ForUser(user)
        .WithError(API->Redact(found.error ? found.error->message : "", cred))
        .Error("User is unauthorized.");
    ReplyText(w, kLoginFailed);
    return;
  }
  if (found.error) {
    ForUser(user).Info("User not found, creating new record.");
    orvapi::PortalDeveloper developer;
    developer.Email = email;
    // A fresh random value fills the password; this flow neither logs it nor sends it to the
    // browser.
    developer.Password = uuid::NewV4();
    developer.DateCreated = record::Time::Now();
    developer.OrgId = profile.OrgID;
    developer.Nonce = *nonce;
    developer.SSOKey = sso_key;
    if (auto created = API->CreateDeveloper(cred, developer); !created) {
      ForUser(user).Error("failed to create user!");
      ReplyText(w, kLoginFailed);
      return;
    }
  } else {
    // The update sends back the record as it was found, so its other fields are kept. The nonce is
    // always replaced, e-mail and password only when empty; overwriting a set password here would
    // change it at every sign-in.
    orvapi::PortalDeveloper developer = std::move(found.developer);
    if (developer.Email.empty()) developer.Email = email;
    developer.Nonce = *nonce;
    if (developer.Password.empty()) developer.Password = uuid::NewV4();
    if (auto updated = API->UpdateDeveloper(cred, developer); !updated) {
      ForUser(user).Error("Failed to update user!");
      ReplyText(w, kLoginFailed);
      return;
    }
  }
  // By now the record is already written, so a missing return URL is answered as a success without
  // a redirect.
  if (profile.ReturnURL.empty()) {
    HandlerLog().Warning("No return URL found, redirect failed.");
    ReplyText(w, "Success! (Have you set a return URL?)");
    return;
  }
  Redirect(w, profile.ReturnURL + "?nonce=" + *nonce);
}

// Returns false only after it has written the answer itself; the caller must then stop without
// writing another.
bool OrvIdentityHandler::RevokePreviousToken(http::Response& w, const quelp::ProviderUser& user,
                                             std::string_view base_api_id) {
  if (settings_.DisableOneTokenPerAPI) return true;
  std::string remembered;
  // No remembered token means there is nothing to revoke, as at a user's first sign-in.
  if (!Store->GetKey(TokenReferenceKey(profile_.ID, user), "", remembered)) return true;
  ForUser(user).Warning("--> Token exists, invalidating");
  const std::string& cred = settings_.DashboardCredential;
  auto revoked = API->InvalidateToken(cred, base_api_id, remembered);
  if (revoked.error) {
    ForUser(user)
        .WithError(API->Redact(revoked.error->message, cred, remembered))
        .Error("Failed to invalidate the previous token");
    // Only a refused credential ends the flow. Any other failure to revoke is logged and a new
    // token is still requested.
    if (!revoked.authorised) {
      HandlerLog().Error("Unauthorized user. Should exit.");
      ReplyText(w, "Auth token generation failed due to invalid user credentials.");
      return false;
    }
  }
  return true;
}

// The key is built from profile id, user id and provider, exactly as in RevokePreviousToken, so
// the next sign-in finds this token. Changing one side alone would leave old tokens unrevoked.
void OrvIdentityHandler::RememberToken(const quelp::ProviderUser& user, const std::string& token) {
  ForUser(user).Warning("--> Storing token reference");
  // The result is not examined: a token that is not remembered is only not revoked later.
  (void)Store->SetKey(TokenReferenceKey(profile_.ID, user), "", token);
}

void OrvIdentityHandler::CompleteIdentityActionForOAuth(http::Response& w,
                                                        const quelp::ProviderUser& user,
                                                        const quelp::Profile& profile) {
  ForUser(user).Info("Starting OAuth Flow...");
  const OAuthSettings& oauth = settings_.OAuth;
  // Revoking must precede the request: RememberToken later writes under the same key, and the old
  // token could then no longer be looked up.
  if (!RevokePreviousToken(w, user, oauth.BaseAPIID)) return;
  auto response = API->RequestOAuthToken(oauth.APIListenPath, oauth.RedirectURI, oauth.ResponseType,
                                         oauth.ClientId, oauth.Secret, profile.OrgID,
                                         profile.MatchedPolicyID, oauth.BaseAPIID, user);
  if (!response) {
    ForUser(user).Error("Failed to generate OAuth token");
    ReplyText(w, "OAuth token generation failed");
    return;
  }
  // An answer without a token is not remembered, which leaves the earlier reference as it was.
  if (!response->AccessToken.empty()) RememberToken(user, response->AccessToken);
  // With NoRedirect set the caller gets the token answer as JSON, even if it also names a redirect
  // target.
  if (oauth.NoRedirect) {
    ReplyJson(w, *response);
    return;
  }
  if (!response->RedirectTo.empty()) Redirect(w, response->RedirectTo);
}

void OrvIdentityHandler::CompleteIdentityActionForTokenAuth(http::Response& w,
                                                            const quelp::ProviderUser& user,
                                                            const quelp::Profile& profile) {
  ForUser(user).Info("Starting Token Flow...");
  const TokenSettings& token = settings_.Token;
  // Uses the base API of the token settings, the same one the new key is requested for below.
  if (!RevokePreviousToken(w, user, token.BaseAPIID)) return;
  auto response = API->RequestStandardToken(profile.OrgID, profile.MatchedPolicyID, token.BaseAPIID,
                                            settings_.DashboardCredential, token.Expires, user);
  if (!response) {
    ForUser(user).Error("Failed to generate Auth token");
    ReplyText(w, "Auth token generation failed");
    return;
  }
  if (!response->KeyID.empty()) RememberToken(user, response->KeyID);
  if (!profile.ReturnURL.empty()) {
    // The key follows "#", and browsers do not send a URL's fragment to the server, so a script in
    // the return page has to read it. A return URL "/done" and key "k1" give "/done#token=k1".
    Redirect(w, profile.ReturnURL + "#token=" + response->KeyID);
    return;
  }
  ReplyJson(w, *response);
}

}  // namespace orv::identitybroker::identityhandlers
