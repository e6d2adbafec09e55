#pragma once
// Single sign-on hand-over: the identity broker asks for a one-time nonce that carries who is
// signing in (POST /api/sso or /admin/sso), then sends the browser to /quelp with it, which
// turns the nonce into a dashboard session.
#include <cstdint>
#include <string>
#include <string_view>

#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::sso::api {

using web::Context;

// "dashboard" or "portal", compared byte for byte.
using ModuleName = std::string;
inline constexpr std::string_view kDashboardSection = "dashboard";
inline constexpr std::string_view kPortalSection = "portal";

// The nonce record, as the request body and the stored value carry it.
struct SSOAccessData {
  ModuleName ForSection;
  std::string OrgID;
  std::string EmailAddress;
  std::string GroupID;  // user group of a new dashboard user; may be empty
  std::string DisplayName;
};
ORV_RECORD(SSOAccessData, (ForSection, "ForSection"), (OrgID, "OrgID"),
           (EmailAddress, "EmailAddress"), (GroupID, "GroupID"), (DisplayName, "DisplayName"));

// The address a nonce stands for when the request names none.
inline constexpr std::string_view kSSOPlaceholderEmail = "sso.user@orv.invalid";
inline constexpr std::int64_t kNonceLifetime = 60;

// Nonces in Redis: the key is the connection's prefix followed by the nonce.
class NonceSessionHandler {
 public:
  explicit NonceSessionHandler(services::RedisConnection& store) : store_(&store) {}
  bool Connect();
  Status CreateSession(std::string_view nonce, const SSOAccessData& data, std::int64_t lifetime);
  Result<SSOAccessData> GetSession(std::string_view nonce);
  Status DeleteSession(std::string_view nonce);

 private:
  services::RedisConnection* store_;
};

// The process-wide nonce store on NonceConn.
extern NonceSessionHandler SSOSessions;

struct SSOValidation {
  bool valid = false;
  std::string error;  // empty when valid
  int status = 200;
};

// Checks a nonce record and fills in a missing e-mail address and display name. With a
// `caller` (a management-API user), the organisation must be the caller's own unless the
// caller belongs to none. A group id must name a group of the organisation.
SSOValidation ValidateSSOAccessData(SSOAccessData& data, const users::User* caller);

// The user a dashboard nonce signs in: the stored user of that e-mail address when lookup is
// on and one exists (it must belong to the nonce's organisation), else a user made for the
// occasion and never stored.
Result<users::User> GetSSODashboardLoginUser(const SSOAccessData& data);

// POST /api/sso and /admin/sso: checks the record, stores it under a new nonce for 60 seconds
// and answers the nonce. `caller` is the signed-in user on the management API, null on the
// admin API.
void CreateSSONonce(Context& ctx, const users::User* caller);

// GET /quelp: turns a dashboard nonce into a dashboard session and its cookie; every outcome
// is a redirect ("/" or "/?fail=true").
void SSODashboardLoginHandler(Context& ctx);

}  // namespace orv::dashboard::sso::api
