/*
 * Turns a checked sign-in record into a short-lived nonce, and that nonce into a dashboard
 * session. CreateSSONonce decodes the body, has ValidateSSOAccessData check and complete it, and
 * stores it as JSON through SSOSessions under a fresh nonce. SSODashboardLoginHandler loads the
 * record by that nonce, validates it again, finds or makes the user, creates the session and
 * deletes the nonce last. The browser brings nothing but the nonce, so whatever the login needs to
 * know about the person must be in SSOAccessData.
 */
#include "dashboard/sso/api/sso.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "config/global.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/last_login.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/access/sign_in.hpp"
#include "dashboard/sso/api/kept_organisations.hpp"
#include "dashboard/users/user_group.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_plain_members.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/http/message/cookie.hpp"

namespace orv::dashboard::sso::api {

namespace http = platform::http;
using access::errEmptySessionID;
using access::PutAuditDiffToReqCtx;
using access::RecordUserLastLogin;
using access::UserSessions;

// Keeps just a pointer to NonceConn; nothing goes to the store until a method is called.
NonceSessionHandler SSOSessions(services::NonceConn);

namespace {

auto SsoLog() { return orv::log::Get().WithField("prefix", "sso"); }

// The status is meant for the nonce request's answer; the login handler ignores it and redirects
// on any refusal.
SSOValidation Invalid(std::string error, int status) { return {false, std::move(error), status}; }

// The permission map as a debug line shows it.
std::string Describe(const config::UserPermissionObject& rights) {
  // A map with apis set to read comes out as UserPermissionObject{"apis":"read"}, and an empty map
  // as UserPermissionObject{}.
  std::string out = "UserPermissionObject{";
  bool first = true;
  for (const auto& [group, level] : rights) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("\"{}\":\"{}\"", group, level);
  }
  return out + "}";
}

void Redirect(Context& ctx, std::string_view location) {
  ctx.Response().Header().Set("Location", location);
  ctx.Response().WriteHeader(301);
}

constexpr std::string_view kFailedLogin = "/?fail=true";

// The hand-over record as the broker and this store write it (plain strings under the
// record's own names) is read straight from the text; any other text goes through the full
// decoder, which reads such a text the same.
Result<SSOAccessData> DecodeAccessData(std::string_view text) {
  // Names are matched byte for byte against this table, so a field added to SSOAccessData needs a
  // row here too; without one, records carrying it still decode, but by the slower full decoder.
  static constexpr std::pair<std::string_view, std::string SSOAccessData::*> kFields[] = {
      {"ForSection", &SSOAccessData::ForSection},
      {"OrgID", &SSOAccessData::OrgID},
      {"EmailAddress", &SSOAccessData::EmailAddress},
      {"GroupID", &SSOAccessData::GroupID},
      {"DisplayName", &SSOAccessData::DisplayName},
  };
  if (auto members = record::ReadPlainStringMembers(text)) {
    SSOAccessData data;
    bool all_known = true;
    for (const auto& [name, value] : *members) {
      auto field = std::find_if(std::begin(kFields), std::end(kFields),
                                [&](const auto& f) { return f.first == name; });
      if (field == std::end(kFields)) {
        // One unknown name gives up the whole direct read. The half-filled record is discarded and
        // the full decoder starts again from the text, so its rules for such names apply.
        all_known = false;
        break;
      }
      // Assigning in list order means that a later value replaces an earlier one of the same name.
      data.*(field->second) = value;
    }
    if (all_known) return data;
  }
  return record::DecodeJson<SSOAccessData>(text);
}

}  // namespace

bool NonceSessionHandler::Connect() { return store_->Connect(); }

Status NonceSessionHandler::CreateSession(std::string_view nonce, const SSOAccessData& data,
                                          std::int64_t lifetime) {
  // The key is the prefix plus the nonce, so an empty nonce would address the bare prefix. All
  // three methods refuse it before they reach the store.
  if (nonce.empty()) {
    SsoLog()
        .WithError(errEmptySessionID.message)
        .Warning("Multi-auth CreateSession got an empty session ID");
    return std::unexpected(errEmptySessionID);
  }
  if (auto st = store_->SetKey(nonce, record::ToJson(data), lifetime); !st) {
    SsoLog().WithError(st.error().message).Error("Could not set key in Multi-auth CreateSession");
    return st;
  }
  return Ok();
}

// Reading leaves the record in place; the caller has to call DeleteSession once the nonce is used.
// A nonce that is unknown or has expired comes back as the store's error.
Result<SSOAccessData> NonceSessionHandler::GetSession(std::string_view nonce) {
  if (nonce.empty()) {
    SsoLog()
        .WithError(errEmptySessionID.message)
        .Warning("Multi-auth GetSession got an empty session ID");
    return std::unexpected(errEmptySessionID);
  }
  auto value = store_->GetKey(nonce);
  if (!value) {
    SsoLog().WithError(value.error().message).Debug("Session key not found");
    return std::unexpected(value.error());
  }
  auto data = DecodeAccessData(*value);
  if (!data) SsoLog().WithError(data.error().message).Error("Couldn't unmarshal session object");
  return data;
}

Status NonceSessionHandler::DeleteSession(std::string_view nonce) {
  if (nonce.empty()) {
    SsoLog()
        .WithError(errEmptySessionID.message)
        .Warning("Multi-auth DeleteSession got an empty session ID");
    return std::unexpected(errEmptySessionID);
  }
  if (auto st = store_->DeleteKey(nonce); !st) {
    SsoLog().WithError(st.error().message).Error("Could not delete session");
    return st;
  }
  return Ok();
}

// The checks run from cheap to costly: the form of the fields first, then the organisation
// look-up, then the group. The defaults are filled in only after every check has passed, so a
// refused record keeps its e-mail address and display name as they came.
SSOValidation ValidateSSOAccessData(SSOAccessData& data, const users::User* caller) {
  if (data.ForSection != kDashboardSection && data.ForSection != kPortalSection) {
    return Invalid(fmt::format("Invalid `ForSection`('{}'). Could be either '{}' or '{}'.",
                               data.ForSection, kDashboardSection, kPortalSection),
                   400);
  }
  if (data.OrgID.empty()) return Invalid("Empty org id.", 400);
  if (!record::ObjectId::IsHex(data.OrgID)) {
    return Invalid(fmt::format("Invalid org id ('{}'). Must be an ObjectHex).", data.OrgID), 400);
  }
  // Checked before the look-up, so that another organisation's id reveals nothing.
  if (caller && !caller->OrgID.empty() && caller->OrgID != data.OrgID) {
    return Invalid(fmt::format("Org id ('{}') is not the organisation of the caller.", data.OrgID),
                   403);
  }
  auto sso_enabled = OrganisationSSOEnabled(data.OrgID);
  if (!sso_enabled) {
    return Invalid(fmt::format("Org id not found ('{}').", data.OrgID), 400);
  }
  // The organisation's own switch counts only in a cloud set-up; elsewhere an organisation with
  // single sign-on off still gets its nonce.
  if (!*sso_enabled && config::Global()->UI.Cloud) {
    return Invalid(fmt::format("SSO not enabled for org ('{}')", data.OrgID), 403);
  }
  if (!data.GroupID.empty()) {
    users::UserGroup group;
    // The order of the three tests matters: the id's form is checked before the look-up, and
    // group.OrgID is read only after GetById has filled it. All three failures give the same
    // message, so the answer does not tell a missing group from another organisation's.
    if (!record::ObjectId::IsHex(data.GroupID) || !group.GetById(data.GroupID) ||
        group.OrgID != data.OrgID) {
      return Invalid(fmt::format("Group id not found in org ('{}').", data.OrgID), 400);
    }
  }
  if (data.EmailAddress.empty()) {
    data.EmailAddress = std::string(kSSOPlaceholderEmail);
    SsoLog().Infof(
        "Using '{}' as default email for the user. It's best if the request contain user "
        "details. You can set the `EmailAddress` or  `DisplayName` in request payload or for OIB "
        "users please upgrade to a newer version.",
        kSSOPlaceholderEmail);
  }
  if (data.DisplayName.empty()) {
    data.DisplayName = data.EmailAddress;
    SsoLog()
        .WithField("EmailAddress", data.EmailAddress)
        .Debug("Setting the Display name as the EmailAddress");
  }
  return {true, {}, 200};
}

Result<users::User> GetSSODashboardLoginUser(const SSOAccessData& data) {
  auto conf = config::Global();
  auto log =
      SsoLog().WithField("OrgId", data.OrgID).WithField("User's SSO Email", data.EmailAddress);
  if (conf->SSOEnableUserLookup) {
    users::User stored;
    if (stored.GetByEmail(data.EmailAddress)) {
      // A match in another organisation ends the sign-in. Falling through instead would make a
      // temporary user for an address that already belongs elsewhere.
      if (stored.OrgID != data.OrgID) {
        SsoLog().Error("Attempted access with wrong organization");
        return Fail("attempted access with wrong organization");
      }
      log.Info("Found dashboard user with SSO email. Logging using dashboard user.");
      return stored;
    }
  }
  // Id is left unset, which is how a user made here differs from a stored one.
  users::User user;
  user.Active = true;
  user.EmailAddress = data.EmailAddress;
  user.OrgID = data.OrgID;
  // The group named by the nonce wins over the configured default.
  user.GroupID = data.GroupID.empty() ? conf->SSODefaultUserGroup : data.GroupID;
  user.LastName = data.DisplayName;
  // Without configured defaults the user holds no rights at all, which grants nothing.
  if (!conf->SSOPermissionDefaults.empty()) {
    user.Rights = conf->SSOPermissionDefaults;
    SsoLog().Debugf("Setting user's rights with SSO permissions from configuration: {}",
                    Describe(user.Rights));
  }
  log.Info("Created a new dashboard user. Logging using dashboard user.");
  return user;
}

void CreateSSONonce(Context& ctx, const users::User* caller) {
  const std::string& body = ctx.Request().body;
  if (body.empty()) {
    SsoLog().Error("Body read successfully but is zero length.");
    ctx.HandleError("Zero length body", 400);
    return;
  }
  auto data = DecodeAccessData(body);
  if (!data) {
    SsoLog().Error("Unmarshalling request body failed, malformed");
    SsoLog().Errorf("Error read: {}", data.error().message);
    ctx.HandleError("Request body malformed", 400);
    return;
  }
  // Validation changes the record in place, so the nonce stores the filled-in address and name
  // rather than the body as sent.
  SSOValidation check = ValidateSSOAccessData(*data, caller);
  if (!check.valid) {
    ctx.HandleError(fmt::format("Cannot create an SSO session for an invalid payload: [Error: {}]",
                                check.error.empty() ? "no explanation for the error" : check.error),
                    check.status);
    return;
  }
  // Encoding the 36-character UUID text gives 36 / 3 * 4 = 48 characters with no padding, so the
  // nonce can stand in a query string as it is.
  const std::string nonce = base64::StdEncode(uuid::NewV4());
  if (auto st = SSOSessions.CreateSession(nonce, *data, kNonceLifetime); !st) {
    SsoLog().WithError(st.error().message).Error("Failed to save new SSO object to DB");
    ctx.HandleError("Failed to save new SSO object to DB", 403);
    return;
  }
  // The debug line and the audit difference are only written out for a log that takes them.
  if (auto log = SsoLog(); log.Enabled(orv::log::Level::Debug)) {
    log.Debugf("SSO nonce created for {} in org {}", data->EmailAddress, data->OrgID);
  }
  // There is no earlier state to compare with, so the old side of the difference is a JSON null.
  if (access::AuditLogOpen()) {
    PutAuditDiffToReqCtx(
        ctx, "null",
        "{\"Nonce\":" + record::ToJson(nonce) + ",\"SSOSesion\":" + record::ToJson(*data) + "}");
  }
  ctx.HandleExtendedOK("SSO Nonce created", nonce);
}

void SSODashboardLoginHandler(Context& ctx) {
  const std::string nonce = ctx.Request().FormValue("nonce");
  auto data = SSOSessions.GetSession(nonce);
  if (!data) {
    SsoLog().WithError(data.error().message).Error("NO session for nonce found.");
    return Redirect(ctx, kFailedLogin);
  }
  // The record was checked when the nonce was made, but the organisation or group may have changed
  // since, so it is checked again. There is no signed-in caller at this point, hence the null.
  SSOValidation check = ValidateSSOAccessData(*data, nullptr);
  if (!check.valid) {
    SsoLog().WithError(check.error).Error("Invalid session data.");
    return Redirect(ctx, kFailedLogin);
  }
  // Returning here leaves a portal nonce in the store, because the deletion comes only at the end.
  if (data->ForSection != kDashboardSection) {
    SsoLog().Error("This session is only for login in to the dashboard.");
    return Redirect(ctx, kFailedLogin);
  }
  auto user = GetSSODashboardLoginUser(*data);
  if (!user) return Redirect(ctx, kFailedLogin);

  auto conf = config::Global();
  // The flush must come before the new session is created, or it would remove that one too. A
  // failed flush is logged and the sign-in goes on.
  if (conf->DisableParallelSessions) {
    auto flushed = UserSessions.FlushDashboardSessions(*user);
    if (!flushed) {
      SsoLog()
          .WithField("email", user->EmailAddress)
          .WithError(flushed.error().message)
          .Error("Could not flush previous user sessions");
    } else if (*flushed) {
      SsoLog().Warningf("Flushing previous user sessions for ({})", user->EmailAddress);
    } else {
      SsoLog().Debugf("No previous user sessions found for ({})", user->EmailAddress);
    }
  }
  auto token = UserSessions.CreateDashboardSession(*user);
  if (!token) {
    SsoLog()
        .WithError(token.error().message)
        .Error("Could not create dashboard session in SSODashboardLoginHandler");
    return Redirect(ctx, kFailedLogin);
  }
  RecordUserLastLogin(*user);

  http::SetCookie(ctx.Response(), access::DashboardSessionCookie(*token));

  // By now the session exists and its cookie is set. Every failure above returns earlier and so
  // leaves the nonce until its lifetime runs out.
  if (auto st = SSOSessions.DeleteSession(nonce); !st) {
    SsoLog()
        .WithError(st.error().message)
        .Error("Could not delete nonce session in SSODashboardLoginHandler");
  }
  Redirect(ctx, "/");
}

}  // namespace orv::dashboard::sso::api
