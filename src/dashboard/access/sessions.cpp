/*
 * Keeps signed-in users' sessions and failed sign-in counters in Redis, and gives the 503 answers
 * for when that store is out of reach. Session reads pass through Decoded, which uses one
 * process-wide set of decoded sessions. The kind of session last seen under a token picks how a
 * renewing read treats the key's lifetime, and a correcting command follows when the kind turns
 * out different. Creating a session stores the record first and lists the token under its user
 * second; bulk updates and flushes walk that list. Counter keys join the sign-in scope with a
 * hashed user name or a normalised address.
 */
#include "dashboard/access/sessions.hpp"

#include <arpa/inet.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/access/decoded_sessions.hpp"
#include "lib/log/logger.hpp"
#include "lib/netaddr/ip.hpp"
#include "lib/record/json.hpp"
#include "lib/uuid/uuid.hpp"
#include "platform/redis/errors.hpp"

namespace orv::dashboard::access {

using web::EncodeUserSession;

// The handler keeps only a pointer to the connection object, which must therefore outlive it.
RedisSessionHandler UserSessions(services::RedisConn);

namespace {

auto SessionsLog() { return orv::log::Get().WithField("prefix", "auth-mgr"); }

// Every authenticated request decodes its session; a few thousand recent ones are kept.
DecodedSessions& KeptSessions() {
  // One instance for the whole process, built on the first call: what a read notes about a token
  // here steers RenewalFor on later reads, whichever handler makes them.
  static DecodedSessions decoded(4096);
  return decoded;
}

// The two families keep a user name's counter apart from an address's. Changing either prefix
// makes counts already in Redis unreachable, so everyone starts again at 0.
constexpr std::string_view kUserCounterFamily = "failed-login-user:";
constexpr std::string_view kAddressCounterFamily = "failed-login-ip:";

// Strips spaces and tabs only, and returns a view into the caller's characters. A text of nothing
// but blanks becomes empty.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The count of a counter and, when it is above 0, its remaining lifetime; a missing counter
// counts 0.
Status ReadCounter(services::RedisConnection& store, const std::string& key, std::string_view what,
                   std::int64_t& count, std::int64_t& ttl) {
  // Zeroed first, so that each early return below leaves a defined count and lifetime.
  count = 0;
  ttl = 0;
  // FailedLoginAddressKey gives an empty key for an address that is no IP address; it counts as 0
  // without asking the store.
  if (key.empty()) return Ok();
  auto value = store.GetKeyInt(key);
  // A missing key is the normal state before the first failure, so it must not reach the error
  // path below.
  if (!value && value.error().Is(ErrorKind::kNotFound)) return Ok();
  if (!value) {
    SessionsLog()
        .WithError(value.error().message)
        .ErrorLimited(fmt::format("Could not get key by {} in FailedLoginAttempts", what));
    return std::unexpected(value.error());
  }
  count = *value;
  if (count <= 0) return Ok();
  // The lifetime takes a second command, sent only for a count above 0; a missing or zero counter
  // costs one.
  auto remaining = store.GetKeyTTL(key);
  if (!remaining) {
    SessionsLog()
        .WithError(remaining.error().message)
        .ErrorLimited(fmt::format("Could not get key TTL by {} in FailedLoginAttempts", what));
    return std::unexpected(remaining.error());
  }
  ttl = *remaining;
  return Ok();
}

}  // namespace

bool RedisSessionHandler::Connect() { return store_->Connect(); }

std::int64_t RedisSessionHandler::SessionLifetime() const {
  // Read from the configuration on each call, so a changed value applies to the next session
  // created or renewed.
  std::int64_t lifetime = config::BorrowGlobal().DashboardSessionLifetime;
  return lifetime == 0 ? kDefaultSessionLifetime : lifetime;
}

// A plain read that leaves the key's lifetime as it is, so listing or deleting sessions does not
// count as use.
Result<UserSession> RedisSessionHandler::GetSession(std::string_view token) {
  if (token.empty()) {
    SessionsLog()
        .WithError(errEmptySessionID.message)
        .Warning("GetSession got an empty session ID");
    return std::unexpected(errEmptySessionID);
  }
  // This local owns the text that the view passed to Decoded points into, so it has to stay alive
  // until decoding is done.
  auto stored = store_->GetKey(token);
  auto shared = Decoded(token, stored ? Result<std::string_view>(*stored)
                                      : Result<std::string_view>(std::unexpected(stored.error())));
  if (!shared) return std::unexpected(shared.error());
  // The decoded session is shared with other readers, so the caller gets a copy of its own that it
  // may change.
  return **shared;
}

// Shared core of both renewing reads, which differ only in the command that `read` sends. It
// guesses the session's kind, reads with the renewal that fits, decodes, and then sends at most
// one further command if the guess was wrong.
template <class Read>
Result<SharedSession> RedisSessionHandler::ReadRenewed(std::string_view token, const Read& read) {
  if (token.empty()) {
    SessionsLog()
        .WithError(errEmptySessionID.message)
        .Warning("GetSession got an empty session ID");
    return std::unexpected(errEmptySessionID);
  }
  // Settled before the read, because OwedAfterRead has to compare the session found with the
  // expectation the command was sent with.
  const auto renewal = RenewalFor(token);
  const std::int64_t lifetime = SessionLifetime();
  const Result<std::string_view> value = read(lifetime, renewal);
  auto session = Decoded(token, value);
  // Say a token last held a dashboard session and now holds an access-key session: the read used
  // kAlways and gave the key a lifetime, kPersist comes back, and Persist removes it again. If
  // such a correction fails, the caller gets that error even though the session was decoded.
  switch (OwedAfterRead(token, renewal, value, session)) {
    case Owed::kNothing:
      break;
    case Owed::kExpireIfExpiring:
      if (auto renewed = store_->ExpireIfExpiring(token, lifetime); !renewed) {
        return std::unexpected(renewed.error());
      }
      break;
    case Owed::kPersist:
      if (auto kept = store_->Persist(token); !kept) return std::unexpected(kept.error());
      break;
  }
  return session;
}

Result<SharedSession> RedisSessionHandler::GetRenewedSession(std::string_view token) {
  return ReadRenewed(token, [&](std::int64_t lifetime, services::RedisConnection::Renewal renewal) {
    return store_->GetKeyAndRenew(token, lifetime, renewal);
  });
}

Result<SharedSession> RedisSessionHandler::GetRenewedSessionReadingAlong(
    std::string_view token, std::span<const std::string_view> alongNames,
    std::span<Result<std::string>> along) {
  // Filled in before anything is sent, since an empty token makes ReadRenewed return without
  // calling the lambda; the caller then finds errors here and not whatever the results held
  // before.
  for (auto& value : along) value = Fail("not read", ErrorKind::kUnavailable);
  return ReadRenewed(token, [&](std::int64_t lifetime, services::RedisConnection::Renewal renewal) {
    return store_->GetKeyAndRenewReadingAlong(token, lifetime, renewal, alongNames, along);
  });
}

// Answers from the process's own memory without a round trip. The answer is only an expectation,
// which OwedAfterRead checks against the session actually read.
services::RedisConnection::Renewal RedisSessionHandler::RenewalFor(std::string_view token) const {
  using Renewal = services::RedisConnection::Renewal;
  switch (KeptSessions().LastKindUnder(token)) {
    case DecodedSessions::Kind::kAccessKeySession:
      return Renewal::kNone;
    case DecodedSessions::Kind::kDashboardSession:
      return Renewal::kAlways;
    case DecodedSessions::Kind::kUnknown:
      break;
  }
  // Fits both kinds of session, which is why OwedAfterRead owes nothing after a read made this
  // way.
  return Renewal::kIfExpiring;
}

RedisSessionHandler::Owed RedisSessionHandler::OwedAfterRead(
    std::string_view token, services::RedisConnection::Renewal renewal,
    const Result<std::string_view>& value, const Result<SharedSession>& session) {
  using Renewal = services::RedisConnection::Renewal;
  // Nothing read, nothing to renew: EXPIRE ... XX leaves a missing key missing.
  if (!value) return Owed::kNothing;
  // The kind is told by comparing the record's access key with the token. A value that could not
  // be decoded counts as not under an access key, so after a kNone read it still leads to
  // ExpireIfExpiring, which leaves a key without a lifetime alone.
  const bool under_access_key = session && (*session)->UserData.AccessKey == token;
  if (renewal == Renewal::kNone && !under_access_key) return Owed::kExpireIfExpiring;
  // An access-key session has no lifetime: the one GETEX gave it is taken away again.
  if (renewal == Renewal::kAlways && under_access_key) return Owed::kPersist;
  return Owed::kNothing;
}

Result<SharedSession> RedisSessionHandler::RenewedSessionFrom(
    std::string_view token, const Result<std::string_view>& value) {
  // Sends nothing to the store: the caller has to work out and send what OwedAfterRead names
  // itself.
  return Decoded(token, value);
}

Result<SharedSession> RedisSessionHandler::Decoded(std::string_view token,
                                                   const Result<std::string_view>& value) {
  // Read errors pass through unchanged and unlogged, so that callers can still tell an unreachable
  // store from a missing session. Only a failure to decode is logged here.
  if (!value) return std::unexpected(value.error());
  auto session = KeptSessions().Decode(token, *value);
  if (!session) {
    SessionsLog().WithError(session.error().message).Error("Couldn't unmarshal session object");
  }
  return session;
}

Result<std::string> RedisSessionHandler::CreateSession(std::string_view token, const User& user,
                                                       std::int64_t lifetime) {
  if (token.empty()) {
    SessionsLog()
        .WithError(errEmptySessionID.message)
        .Warning("CreateSession got an empty session ID");
    return std::unexpected(errEmptySessionID);
  }
  auto log = SessionsLog().WithField("userID", user.SessionID());
  // Stored before it is listed, so a token newly put on the user's list already has its session
  // behind it. Setting an existing token replaces its record and its lifetime.
  if (auto st = store_->SetKey(token, EncodeUserSession({user}), lifetime); !st) {
    log.WithError(st.error().message).ErrorLimited("Couldn't create session");
    return std::unexpected(st.error());
  }
  // Keeps access-key sessions off the list, so updating or flushing a user's dashboard sessions
  // does not touch them.
  if (token != user.AccessKey) {
    if (auto st = store_->Lpush(user.SessionID(), token); !st) {
      log.WithError(st.error().message).ErrorLimited("Couldn't track this session");
      return std::unexpected(st.error());
    }
  }
  return std::string(token);
}

Result<std::string> RedisSessionHandler::CreateDashboardSession(const User& user) {
  return CreateSession(uuid::NewV4(), user, SessionLifetime());
}

Result<std::string> RedisSessionHandler::CreateAPISession(const User& user) {
  // The access key serves as the token, so a user without one gets errEmptySessionID. Lifetime 0
  // stores the key without expiry.
  return CreateSession(user.AccessKey, user, 0);
}

Result<std::string> RedisSessionHandler::UpdateAPISession(const User& user) {
  return CreateAPISession(user);
}

Result<std::string> RedisSessionHandler::UpdateDashboardSession(const User& user) {
  return CreateAPISession(user);
}

Status RedisSessionHandler::RefreshDashboardSession(std::string_view token) {
  if (token.empty()) {
    SessionsLog()
        .WithError(errEmptySessionID.message)
        .Warning("RefreshDashboardSession got an empty session ID");
    return std::unexpected(errEmptySessionID);
  }
  if (auto st = store_->Expire(token, SessionLifetime()); !st) {
    SessionsLog()
        .WithError(st.error().message)
        .ErrorLimited("Could not set expire on session in RefreshDashboardSession");
    return st;
  }
  return Ok();
}

// Works in three steps: read the session, delete its key, take the token off the user's list. The
// first failure ends it.
Status RedisSessionHandler::DeleteSession(std::string_view token) {
  if (token.empty()) {
    SessionsLog()
        .WithError(errEmptySessionID.message)
        .Warning("DeleteSession got an empty session ID");
    return std::unexpected(errEmptySessionID);
  }
  // The session has to be read before it is deleted, because only its record tells whose list
  // holds the token.
  auto session = GetSession(token);
  if (!session) return std::unexpected(session.error());
  auto log = SessionsLog().WithField("userID", session->UserData.SessionID());
  // The key goes first: should the list step then fail, the session is already gone and
  // ListDashboardSessions skips the leftover token.
  if (auto st = store_->DeleteKey(token); !st) {
    log.WithError(st.error().message).ErrorLimited("Could not delete session");
    return st;
  }
  // Count 0 removes every occurrence. A token can be listed more than once, since
  // UpdateDashboardSessions pushes it again with each rewrite.
  if (auto removed = store_->Lrem(session->UserData.SessionID(), token, 0); !removed) {
    log.WithError(removed.error().message).ErrorLimited("Could not delete session from user list");
    return std::unexpected(removed.error());
  }
  return Ok();
}

Status RedisSessionHandler::DeleteDashboardSession(std::string_view token) {
  return DeleteSession(token);
}

Status RedisSessionHandler::DeleteAPISession(const User& user) {
  return DeleteSession(user.AccessKey);
}

std::map<std::string, UserSession> RedisSessionHandler::ListDashboardSessions(const User& user) {
  std::map<std::string, UserSession> sessions;
  const std::string list_key = user.SessionID();
  auto log = SessionsLog().WithField("userID", list_key);
  auto length = store_->Llen(list_key);
  // A failed length read and an empty list both end in an empty map; the difference shows only in
  // the debug log.
  if (!length || *length == 0) {
    log.WithError(length ? "" : length.error().message).Debug("Can't find user sessions Llen");
    return sessions;
  }
  // The end index of LRANGE is inclusive, so for 3 tokens this asks for 0 to 3, one past the last;
  // Redis cuts the range at the end of the list.
  auto tokens = store_->Lrange(list_key, 0, *length);
  if (!tokens) {
    log.WithError(tokens.error().message).Debug("Can't find user sessions Lrange");
    return sessions;
  }
  for (const auto& token : *tokens) {
    auto session = GetSession(token);
    // Whatever the reason a session cannot be read, its token is left out and the walk goes on.
    if (!session) {
      log.WithError(session.error().message).Debug("Can't get user session");
    } else {
      // Keyed by token, so one that is listed twice appears once in the result.
      sessions.insert_or_assign(token, std::move(*session));
    }
    log.Debug("Flushing user session");
  }
  return sessions;
}

Status RedisSessionHandler::UpdateDashboardSessions(const User& user) {
  // The map is complete before the first rewrite, so the tokens CreateSession pushes onto the list
  // do not lengthen this loop. A failure stops it, and the sessions before that point already
  // carry the new record.
  for (const auto& [token, session] : ListDashboardSessions(user)) {
    if (auto created = CreateSession(token, user, SessionLifetime()); !created) {
      SessionsLog()
          .WithField("userID", user.SessionID())
          .WithError(created.error().message)
          .ErrorLimited("Could not update dashboard session");
      return std::unexpected(created.error());
    }
  }
  return Ok();
}

Result<bool> RedisSessionHandler::FlushDashboardSessions(const User& user) {
  auto sessions = ListDashboardSessions(user);
  // Without a live session nothing is deleted, not even a list that still names expired tokens.
  if (sessions.empty()) return false;
  for (const auto& [token, session] : sessions) {
    // Each DeleteSession reads its session once more, so one that expires after the listing gives
    // a not-found error and ends the flush there.
    if (auto st = DeleteSession(token); !st) return std::unexpected(st.error());
  }
  // DeleteSession took only the live tokens off the list; deleting the list itself also clears
  // those whose sessions had expired.
  if (auto st = store_->DeleteKey(user.SessionID()); !st) {
    SessionsLog()
        .WithField("userID", user.SessionID())
        .WithError(st.error().message)
        .ErrorLimited("Could not delete key when doing FlushDashboardSessions");
    return std::unexpected(st.error());
  }
  return true;
}

bool SessionStoreUnreachable(const Error& error) {
  return platform::redis::IsConnectionError(error);
}

void AnswerSessionStoreUnavailable(web::Context& ctx) {
  // Set ahead of the body, because headers can no longer be added once a response has begun to go
  // out.
  ctx.Response().Header().Set("Retry-After", std::string(kSessionStoreRetryAfter));
  ctx.HandleError(kSessionStoreUnavailable, 503);
}

void AnswerSessionStoreUnavailableAsText(web::Context& ctx) {
  ctx.Response().Header().Set("Retry-After", std::string(kSessionStoreRetryAfter));
  web::PlainTextError(ctx.Response(), kSessionStoreUnavailable, 503);
}

namespace {

// What follows a counter family's name: nothing for the dashboard's counters (their keys are
// the ones kept before portals were counted apart), else the section and the organisation.
std::string FailedLoginScopePart(const LoginScope& scope) {
  // Portal("7") gives "portal:7:" and the dashboard gives nothing. A portal with an empty
  // organisation still gives "portal::", so it does not share the dashboard's counters.
  if (scope.section.empty() && scope.org_id.empty()) return {};
  return scope.section + ":" + scope.org_id + ":";
}

}  // namespace

// The name is hashed exactly as given, so "Ann" and "ann" have separate counters. For Portal("7")
// the key is "failed-login-user:portal:7:" followed by the 20 digest bytes.
std::string FailedLoginUserKey(const LoginScope& scope, std::string_view user_name) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(user_name.data()), user_name.size(), digest);
  // The length is passed explicitly because the raw digest may contain zero bytes, at which a C
  // string would end.
  return std::string(kUserCounterFamily) + FailedLoginScopePart(scope) +
         std::string(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH);
}

std::string FailedLoginAddressKey(const LoginScope& scope, std::string_view address) {
  std::string text(TrimBlanks(address));
  // The empty key is the signal for "no counter"; callers have to check for it before they raise
  // or delete anything.
  if (!netaddr::ParsesAsIP(text)) return {};
  // One counter per address, however it is spelled ("::1" and "0:0::1").
  char canonical[INET6_ADDRSTRLEN];
  // Sized for IPv6, 16 bytes, which also has room for the 4 bytes of an IPv4 address; `canonical`
  // likewise fits the longest text of either.
  unsigned char raw[sizeof(struct in6_addr)];
  // Parsing to bytes and printing them again gives each address one spelling: " 0:0::1 " is
  // trimmed, parsed and printed as "::1". A text that neither call parses keeps its trimmed
  // spelling.
  if (inet_pton(AF_INET, text.c_str(), raw) == 1) {
    inet_ntop(AF_INET, raw, canonical, sizeof canonical);
    text = canonical;
  } else if (inet_pton(AF_INET6, text.c_str(), raw) == 1) {
    inet_ntop(AF_INET6, raw, canonical, sizeof canonical);
    text = canonical;
  }
  return std::string(kAddressCounterFamily) + FailedLoginScopePart(scope) + text;
}

Result<FailedLogins> RedisSessionHandler::FailedLoginAttempts(const LoginScope& scope,
                                                              std::string_view user_name,
                                                              std::string_view address) {
  FailedLogins out;
  // Both counters must be readable: an error on either one discards the whole result, so a caller
  // does not mistake an unread counter for 0.
  if (auto st = ReadCounter(*store_, FailedLoginUserKey(scope, user_name), "user hash",
                            out.user_count, out.user_ttl);
      !st) {
    return std::unexpected(st.error());
  }
  if (auto st = ReadCounter(*store_, FailedLoginAddressKey(scope, address), "IP", out.ip_count,
                            out.ip_ttl);
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

Status RedisSessionHandler::TrackFailedLoginAttempt(const LoginScope& scope,
                                                    std::string_view user_name,
                                                    std::string_view address,
                                                    std::int64_t lifetime) {
  if (lifetime <= 0) lifetime = kDefaultFailedLoginLifetime;
  // The user name is counted first, and that count stands even if the address is no IP address or
  // its own counter cannot be raised.
  if (auto raised = store_->IncrementKey(FailedLoginUserKey(scope, user_name), lifetime); !raised) {
    SessionsLog()
        .WithError(raised.error().message)
        .ErrorLimited("Could not set key by user hash in TrackFailedLoginAttempt");
    return std::unexpected(raised.error());
  }
  std::string address_key = FailedLoginAddressKey(scope, address);
  if (address_key.empty()) {
    SessionsLog().Debug("Client address is no IP address; counting by user name only");
    return Ok();
  }
  if (auto raised = store_->IncrementKey(address_key, lifetime); !raised) {
    SessionsLog()
        .WithError(raised.error().message)
        .ErrorLimited("Could not set key by IP in TrackFailedLoginAttempt");
    return std::unexpected(raised.error());
  }
  return Ok();
}

Status RedisSessionHandler::ResetFailedLoginAttempts(const LoginScope& scope,
                                                     std::string_view user_name,
                                                     std::string_view address) {
  // Mirrors TrackFailedLoginAttempt and needs the same scope, name and address, since the keys are
  // built from them afresh. If this delete fails, the address counter is left as it was.
  if (auto st = store_->DeleteKey(FailedLoginUserKey(scope, user_name)); !st) {
    SessionsLog()
        .WithError(st.error().message)
        .ErrorLimited("Could not delete key by user hash in ResetFailedLoginAttempts");
    return st;
  }
  std::string address_key = FailedLoginAddressKey(scope, address);
  if (address_key.empty()) return Ok();
  if (auto st = store_->DeleteKey(address_key); !st) {
    SessionsLog()
        .WithError(st.error().message)
        .ErrorLimited("Could not delete key by IP in ResetFailedLoginAttempts");
    return st;
  }
  return Ok();
}

}  // namespace orv::dashboard::access
