/*
 * Answers whether a name and password belong to a developer of the caller's organisation. The
 * handler parses the JSON body, works out the scope and name the attempt is counted under, and
 * asks the failure limit before it looks at the password, so a name over its limit gets 403 even
 * with the right password. A refused sign-in is then added to the counters that the limit reads on
 * the next request.
 */
#include "dashboard/access/developer_check.hpp"

#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/access/route_names.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/access/sign_in.hpp"
#include "dashboard/portal/login_developer.hpp"
#include "dashboard/web/input_helpers.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/record.hpp"

namespace orv::dashboard::access {

using web::PlainTextError;

namespace {

auto DeveloperCheckLog() { return orv::log::Get().WithField("prefix", "dashboard"); }

// Other members of the body are ignored; a missing one is the empty text.
struct DeveloperCredentials {
  std::string Username;  // the developer's e-mail address
  std::string Password;
};
ORV_RECORD(DeveloperCredentials, (Username, "username"), (Password, "password"));

}  // namespace

void VerifyDeveloperCredentials(APIContext& ctx) {
  // The organisation is taken from the session and not from the body, so a caller cannot ask about
  // another organisation's developers; without a session there is none to search.
  if (!ctx.Session) return ctx.HandleError("Not authorised", 401);
  auto& request = ctx.Request();

  DeveloperCredentials creds;
  if (auto st = record::FromJson(request.body, creds); !st) {
    DeveloperCheckLog().Error("Unmarshalling request body failed, malformed: " +
                              st.error().message);
    return ctx.HandleError("Request body malformed", 400);
  }

  const std::string address = web::GetIPFromRequest(request);
  // The developers of the caller's organisation: counted with that organisation's portal.
  const auto scope = LoginScope::Portal(ctx.Session->UserData.OrgID);
  // Counted by the developer the name reaches, however it was spelt.
  const std::string counter_name = LoginCounterName(
      creds.Username, portal::DeveloperAddress(creds.Username, ctx.Session->UserData.OrgID));
  if (auto st = CheckLoginFailureLimit(scope, counter_name, address); !st) {
    DeveloperCheckLog().Error(fmt::format("Portal Login rate limit error: {} {} {}", creds.Username,
                                          address, st.error().message));
    // An unavailable session store is no verdict on the caller: it answers 503 with a Retry-After
    // header, while a reached limit answers 403.
    if (st.error().Is(ErrorKind::kUnavailable)) {
      ctx.Response().Header().Set("Retry-After", std::string(kSessionStoreRetryAfter));
      return ctx.HandleError(st.error().message, 503);
    }
    return ctx.HandleError(st.error().message, 403);
  }

  if (portal::LoginDeveloper(creds.Username, creds.Password, ctx.Session->UserData.OrgID)) {
    // A success leaves the failed sign-in counters as they are.
    return PlainTextError(ctx.Response(), "OK", 200);
  }
  if (IsLoginFailureLimited()) {
    const auto lifetime = config::Global()->Security.LoginFailureExpiration;
    // A failure to count is only logged: the credentials are already known to be wrong, so the
    // answer stays 401.
    if (auto st = UserSessions.TrackFailedLoginAttempt(scope, counter_name, address, lifetime);
        !st) {
      DeveloperCheckLog()
          .WithError(st.error().message)
          .Warning("Could not track failed login attempt");
    }
  }
  PlainTextError(ctx.Response(), "Unauthorized", 401);
}

void RegisterDeveloperCheck(Registry& registry) {
  registry.AddHandler<APIContext>(kVerifyDeveloperCredentials, VerifyDeveloperCredentials);
}

}  // namespace orv::dashboard::access
