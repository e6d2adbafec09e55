#pragma once
// Signed-in dashboard users as sessions in Redis. A session token maps to a JSON copy of the
// user record; two kinds share the key space:
//
//   dashboard session  a new random UUID per sign-in, lives for the session lifetime after its
//                      last use, listed under the user (User::SessionID) so that all of a
//                      user's sessions can be rewritten or dropped
//   API session        the user's access key as token, no lifetime, never listed
//
// Failed sign-in counters (by user name and by client address) live in key families of their
// own and are raised atomically together with their lifetime.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "dashboard/access/decoded_sessions.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/user_session.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::access {

using web::UserSession;

using users::User;

// Returned by every operation given an empty token; nothing is sent to Redis then.
inline const Error errEmptySessionID{"empty session ID", ErrorKind::kInvalidArgument};

inline constexpr std::int64_t kDefaultSessionLifetime = 3600;
inline constexpr std::int64_t kDefaultFailedLoginLifetime = 900;

// Counts and remaining lifetimes (seconds) of the two failed sign-in counters.
struct FailedLogins {
  std::int64_t user_count = 0;
  std::int64_t user_ttl = 0;
  std::int64_t ip_count = 0;
  std::int64_t ip_ttl = 0;
};

// Where a sign-in is tried: the dashboard's own sign-in, or the portal of one organisation.
// Failed sign-ins are counted apart for each, so that failures on one organisation's portal
// lock out neither another organisation's developers nor the dashboard's users.
struct LoginScope {
  std::string section;  // empty: the dashboard
  std::string org_id;

  static LoginScope Dashboard() { return {}; }
  static LoginScope Portal(std::string_view org_id) { return {"portal", std::string(org_id)}; }
};

class RedisSessionHandler {
 public:
  explicit RedisSessionHandler(services::RedisConnection& store) : store_(&store) {}

  bool Connect();
  // dashboard_session_lifetime, or 3600 when it is 0.
  std::int64_t SessionLifetime() const;

  Result<UserSession> GetSession(std::string_view token);
  // The session, read and with its lifetime started again in one round trip. Only dashboard
  // sessions have a lifetime: the session under an access key stays without one. The session
  // is shared with later reads of the same stored text, read-only.
  Result<SharedSession> GetRenewedSession(std::string_view token);
  // The same with the keys `alongNames` of the session store's connection read in the same
  // round trip; their values (or why there is none) go to `along`, in order.
  Result<SharedSession> GetRenewedSessionReadingAlong(std::string_view token,
                                                      std::span<const std::string_view> alongNames,
                                                      std::span<Result<std::string>> along);
  // The same from the value already read (and renewed) under the token by another way in
  // (RenewCommands and RenewedValue of the Store(), sent over a connection of one's own, with
  // RenewalFor the token; then what OwedAfterRead names).
  Result<SharedSession> RenewedSessionFrom(std::string_view token,
                                           const Result<std::string_view>& value);
  // How a read of the session under `token` treats the key's lifetime, by what the session
  // last read under the token was: an access-key session has none, so the read leaves it
  // alone (GET alone); a dashboard session lives for the session lifetime after its last use,
  // so the read starts it again (GETEX alone); a token not read before is read with GET and
  // EXPIRE ... XX, which fits either.
  services::RedisConnection::Renewal RenewalFor(std::string_view token) const;
  // What a session read with `renewal` (giving `value`, decoded into `session`) still owes
  // when it is not the kind of session it was expected to be.
  enum class Owed {
    kNothing,
    kExpireIfExpiring,  // read without renewal, and no (longer an) access-key session
    kPersist,           // renewed as a dashboard session, and now an access-key session
  };
  static Owed OwedAfterRead(std::string_view token, services::RedisConnection::Renewal renewal,
                            const Result<std::string_view>& value,
                            const Result<SharedSession>& session);
  services::RedisConnection& Store() const { return *store_; }
  // Stores the session under the token with the lifetime (0: none) and lists the token under
  // the user unless it is the user's access key. Returns the token.
  Result<std::string> CreateSession(std::string_view token, const User& user,
                                    std::int64_t lifetime);
  // A new random token with the session lifetime.
  Result<std::string> CreateDashboardSession(const User& user);
  // The session under the user's access key, without lifetime (all three do the same).
  Result<std::string> CreateAPISession(const User& user);
  Result<std::string> UpdateAPISession(const User& user);
  Result<std::string> UpdateDashboardSession(const User& user);
  // Starts the session's lifetime again.
  Status RefreshDashboardSession(std::string_view token);
  // Deletes the session and removes its token from its user's list. A session that has
  // already expired gives the store's not-found error.
  Status DeleteSession(std::string_view token);
  Status DeleteDashboardSession(std::string_view token);
  Status DeleteAPISession(const User& user);
  // The user's live dashboard sessions by token; expired tokens of the list are skipped.
  std::map<std::string, UserSession> ListDashboardSessions(const User& user);
  // Rewrites every live dashboard session of the user with this record and a full lifetime.
  Status UpdateDashboardSessions(const User& user);
  // Deletes every live dashboard session of the user and the user's list; false when there
  // was none.
  Result<bool> FlushDashboardSessions(const User& user);

  // The counters of a user name and a client address within the scope. An address that is
  // not an IP address has no counter; a counter never raised counts 0. The store's error when
  // a counter cannot be read.
  Result<FailedLogins> FailedLoginAttempts(const LoginScope& scope, std::string_view user_name,
                                           std::string_view address);
  // Raises both counters by one and starts their lifetime (seconds; 0 or less: 900) again.
  Status TrackFailedLoginAttempt(const LoginScope& scope, std::string_view user_name,
                                 std::string_view address, std::int64_t lifetime);
  Status ResetFailedLoginAttempts(const LoginScope& scope, std::string_view user_name,
                                  std::string_view address);

 private:
  // The session under `token` from `read(lifetime, renewal)`, with what the read still owes.
  template <class Read>
  Result<SharedSession> ReadRenewed(std::string_view token, const Read& read);
  static Result<SharedSession> Decoded(std::string_view token,
                                       const Result<std::string_view>& value);
  services::RedisConnection* store_;
};

// The key of a user name's failed sign-in counter in the scope (binary: the SHA-1 digest of
// the name, after "portal:<organisation id>:" for a portal's).
std::string FailedLoginUserKey(const LoginScope& scope, std::string_view user_name);
// The key of a client address's counter in the scope, empty when the address is not an IP
// address. Equivalent spellings of one address share the counter.
std::string FailedLoginAddressKey(const LoginScope& scope, std::string_view address);

// The process-wide session store on RedisConn.
extern RedisSessionHandler UserSessions;

// While the session store cannot be reached a caller's token can be neither accepted nor
// refused: such requests are answered 503 with this message and a Retry-After of
// kSessionStoreRetryAfter seconds; 401 stays for a token the store says it does not hold.
inline constexpr std::string_view kSessionStoreUnavailable = "Session store unavailable";
inline constexpr std::string_view kSessionStoreRetryAfter = "1";

// Whether a session read failed because the store could not be reached.
bool SessionStoreUnreachable(const Error& error);
// The 503 answer: the JSON error envelope, or plain text for pages.
void AnswerSessionStoreUnavailable(web::Context& ctx);
void AnswerSessionStoreUnavailableAsText(web::Context& ctx);

}  // namespace orv::dashboard::access
