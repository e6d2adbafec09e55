/*
 * Issues, looks up and redeems reset tokens using two Redis keys per token, a record and a claim
 * counter, both named by the first 32 hex digits of the token's digest. Redeeming runs the lookup
 * first, then claims, then deletes the record.
 */
#include "dashboard/pages/reset_tokens.hpp"

#include "dashboard/services/redis_connection.hpp"
#include "lib/record/record.hpp"
#include "lib/secure/secure.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::dashboard::pages {

ORV_RECORD(ResetTicket, (UserId, "user_id"), (Email, "email"), (Digest, "digest"));

namespace {

// Hex digits of the digest that name the record; the rest is only ever compared.
constexpr std::size_t kLookupIdLength = 32;

std::string RecordKey(std::string_view digest) {
  return "password-reset-" + std::string(digest.substr(0, kLookupIdLength));
}
std::string ResetClaimKey(std::string_view digest) {
  return "password-reset-claim-" + std::string(digest.substr(0, kLookupIdLength));
}

}  // namespace

Result<std::string> IssueResetToken(const users::User& user) {
  std::string token = uuid::NewV4();
  ResetTicket ticket{user.Id.Hex(), user.EmailAddress, secure::Sha256Hex(token)};
  // The token is handed out only once its record is stored, so a caller never mails a link that
  // has no record behind it.
  if (auto st = services::RedisConn.SetKey(RecordKey(ticket.Digest), record::ToJson(ticket),
                                           kResetTokenLifetime);
      !st) {
    return std::unexpected(st.error());
  }
  return token;
}

Result<ResetTicket> LookupResetToken(std::string_view token) {
  if (token.empty()) return Fail("empty password reset token");
  std::string digest = secure::Sha256Hex(token);
  auto text = services::RedisConn.GetKey(RecordKey(digest));
  if (!text) return std::unexpected(text.error());
  auto ticket = record::DecodeJson<ResetTicket>(*text);
  if (!ticket) return std::unexpected(ticket.error());
  // The key covers only part of the digest, so finding a record is not enough; the full digest has
  // to agree.
  if (!secure::ConstantTimeEquals(ticket->Digest, digest)) {
    return Fail("password reset token does not match");
  }
  return ticket;
}

Result<ResetTicket> RedeemResetToken(std::string_view token) {
  auto ticket = LookupResetToken(token);
  if (!ticket) return ticket;
  // The first claim wins; a concurrent second use of the same token is refused.
  auto claims =
      services::RedisConn.IncrementKey(ResetClaimKey(ticket->Digest), kResetTokenLifetime);
  if (!claims) return std::unexpected(claims.error());
  // Two callers may both pass the lookup before the record is deleted; the counter gives one of
  // them 1 and the other 2, and the second is refused.
  if (*claims != 1) return Fail("password reset token already used");
  // A failed delete is reported as an error although the claim is already taken, so the same token
  // cannot simply be tried again.
  if (auto st = services::RedisConn.DeleteKey(RecordKey(ticket->Digest)); !st) {
    return std::unexpected(st.error());
  }
  return ticket;
}

}  // namespace orv::dashboard::pages
