/*
 * Authenticates a request by user name and password. EnabledForSpec prepares the body expressions,
 * and ProcessRequest takes credentials from the header or, when that fails and extraction is on,
 * from the body. The user name gives the session key, the password is checked against the stored
 * session data, and only then is the session bound. Successful bcrypt checks are remembered in a
 * process-wide cache, so repeated requests skip the slow hash. Lookups or hashes that may not run
 * on the current thread end in WouldBlock.
 */
#include "gatewaylib/middleware/keyauth/basic_auth.hpp"

#include <chrono>

#include "gatewaylib/certs/expiring_cache.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/middleware/raw_key_session.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/apispec/url_status.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/bcrypt.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::middleware::keyauth {
namespace {

constexpr std::string_view kMissing = "Authorization field missing";

// A remembered bcrypt success: a digest of the password under the process's own key, and
// until when it counts.
struct BcryptSuccess {
  std::string digest;
  std::chrono::steady_clock::time_point until;
};

certs::ExpiringCache<BcryptSuccess>& BcryptSuccesses() {
  // Entries end at their own `until`; the cache's lifetime only bounds what it keeps.
  static auto* cache = new certs::ExpiringCache<BcryptSuccess>(
      std::chrono::hours(24), std::chrono::seconds(60), 100000,
      [] { return std::chrono::steady_clock::now(); });
  return *cache;
}

// A key made once per process: the remembered digests mean nothing outside it.
std::string PasswordDigest(std::string_view password) {
  static const std::string key = secure::RandomBytes(32);
  return secure::HmacSha256(key, password);
}

// The masked form key logging off gives, whatever enable_key_logging says.
std::string MaskedUser(std::string_view value) {
  // "alice" is shown as "****lice"; values under five characters give "--", since the last four
  // would reveal them whole.
  if (value.size() < 5) return "--";
  return "****" + std::string(value.substr(value.size() - 4));
}

log::Entry StepLog(const Exchange& x, const std::string& masked_key) {
  return log::Get()
      .WithField("mw", "BasicAuthKeyIsValid")
      .WithField("origin", x.context.Facts().ClientAddress(x.request))
      .WithField("path", x.request.path)
      .WithField("key", masked_key);
}

Outcome RequestForBasicAuth(Exchange& x, std::string message) {
  x.response.Header().Add("WWW-Authenticate", "Basic realm=\"" + x.api.definition()->Name + "\"");
  return Outcome::Failed(std::move(message), 401);
}

// Splits at single blanks, as a list of fields (empty fields kept).
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one position past the end so that the last field is added too: "a  b" gives "a", "" and
  // "b", and empty text gives one empty field.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::variant<BasicCredentials, Outcome> BodyCredentials(Exchange& x, const regexp::Regexp& user,
                                                        const regexp::Regexp& password) {
  auto& request = x.request;
  // The stream can be read only once, so its text is kept in request.body and the stream dropped.
  // A later pass over the same request then matches against the stored text.
  if (request.body_stream) {
    auto whole = platform::http::ReadWholeBody(*request.body_stream);
    if (whole) request.body = std::move(*whole);
    request.body_stream.reset();
  }
  auto user_match = user.FindStringSubmatch(request.body);
  if (user_match.empty()) return Outcome::Failed("Body do not contain username", 400);
  // Entry 0 is the whole match and entry 1 the first group, so an expression without a group can't
  // supply a value.
  if (user_match.size() < 2) {
    return Outcome::Failed("username should be inside regexp match group", 400);
  }
  auto password_match = password.FindStringSubmatch(request.body);
  if (password_match.empty()) return Outcome::Failed("Body do not contain password", 400);
  if (password_match.size() < 2) {
    return Outcome::Failed("password should be inside regexp match group", 400);
  }
  return BasicCredentials{user_match[1], password_match[1]};
}

}  // namespace

std::variant<BasicCredentials, Outcome> ParseBasicAuthHeader(std::string_view value) {
  auto parts = SplitAt(value, ' ');
  // Exactly two fields are required, the second being the Base64 text; a doubled blank makes three
  // and is refused.
  if (parts.size() != 2) {
    log::Get().Info("Attempted access with malformed header, header not in basic auth format.");
    return Outcome::Failed(
        "Attempted access with malformed header, header not in basic auth format", 400);
  }
  auto decoded = base64::StdDecode(parts[1]);
  if (!decoded) {
    log::Get().Info("Base64 Decoding failed of basic auth data: illegal base64 data");
    return Outcome::Failed(
        "Attempted access with malformed header, auth data not encoded correctly", 400);
  }
  auto values = SplitAt(*decoded, ':');
  if (values.size() != 2) {
    log::Get().Info("Attempted access with malformed header, values not in basic auth format.");
    return Outcome::Failed(
        "Attempted access with malformed header, values not in basic auth format", 400);
  }
  // The fields are views into the decoded text, which ends with this function, so they are copied.
  return BasicCredentials{std::string(values[0]), std::string(values[1])};
}

std::optional<bool> BcryptMatchesCached(const std::string& hash, const std::string& password,
                                        int ttl, bool may_block) {
  auto now = std::chrono::steady_clock::now();
  std::string digest = PasswordDigest(password);
  // Entries are found by stored hash, so a changed password hash no longer meets its old entry.
  // The digest must match too: a different password for the same hash goes on to bcrypt.
  if (auto known = BcryptSuccesses().Get(hash);
      known && known->until > now && secure::ConstantTimeEquals(known->digest, digest)) {
    return true;
  }
  // No value means undecided, which callers must not take for a wrong password.
  if (!may_block) return std::nullopt;
  if (!secure::BcryptMatches(hash, password)) return false;
  // Only successes are stored, so each wrong password costs a full bcrypt check. A ttl below 1
  // counts as 60 seconds, measured from before the hash was computed.
  BcryptSuccesses().Set(hash, {std::move(digest), now + std::chrono::seconds(ttl < 1 ? 60 : ttl)});
  return true;
}

bool BasicAuthKeyIsValid::EnabledForSpec(const ApiContext& api) {
  const auto& d = *api.definition();
  extract_from_body_ = d.BasicAuth.ExtractFromBody;
  if (!extract_from_body_) return true;
  if (d.BasicAuth.BodyUserRegexp.empty() || d.BasicAuth.BodyPasswordRegexp.empty()) {
    log::Get().Error("Basic Auth configured to extract credentials from body, but regexps are empty");
    return false;
  }
  auto user = regexp::Compile(d.BasicAuth.BodyUserRegexp);
  if (!user) {
    log::Get().WithError(user.error().message).Error("Invalid user body regexp");
    return false;
  }
  auto password = regexp::Compile(d.BasicAuth.BodyPasswordRegexp);
  if (!password) {
    log::Get().WithError(password.error().message).Error("Invalid user password regexp");
    return false;
  }
  // Both expressions are stored only after both have compiled, so ProcessRequest doesn't meet one
  // without the other.
  body_user_ = std::move(*user);
  body_password_ = std::move(*password);
  return true;
}

Outcome BasicAuthKeyIsValid::ProcessRequest(Exchange& x, const Json&) {
  if (x.context.Facts().ListIgnored()) return Outcome::Next();
  const auto& definition = *x.api.definition();

  auto [header, auth] = GetAuthToken(definition, "basic", x.request);
  std::variant<BasicCredentials, Outcome> credentials =
      header.empty() ? std::variant<BasicCredentials, Outcome>(Outcome::Failed(std::string(kMissing), 401))
                     : ParseBasicAuthHeader(header);
  // A missing or malformed header leads here; credentials from the body replace the earlier
  // failure, and so does a failure from the body.
  if (std::holds_alternative<Outcome>(credentials)) {
    if (extract_from_body_ && body_user_ && body_password_) {
      credentials = BodyCredentials(x, *body_user_, *body_password_);
    } else {
      StepLog(x, MaskedUser(header)).Warning("Attempted access with malformed header, no auth header found.");
    }
  }
  if (auto* failed = std::get_if<Outcome>(&credentials)) {
    // 401 stands for the missing header and is answered with a challenge. The 400 failures for
    // malformed input are returned without one.
    if (failed->status == 401) return RequestForBasicAuth(x, std::string(kMissing));
    return *failed;
  }
  auto& given = std::get<BasicCredentials>(credentials);

  std::string key = session::GenerateToken(definition.OrgID, given.user);
  auto found = FindRawKeySession(x, key);
  // Tried only after a definite miss; a lookup that would block says nothing about whether the
  // user exists.
  if (found.outcome == session::KeyLookup::kNotFound &&
      !x.api.config().HashKeyFunction.empty()) {
    StepLog(x, config::ObfuscateKey(key)).Info("Could not find user, falling back to legacy format key.");
    std::string user = given.user;
    // The organisation is given separately to GenerateToken, so a user name that already begins
    // with it loses that part: with "org1", "org1bob" becomes "bob".
    if (user.starts_with(definition.OrgID)) user.erase(0, definition.OrgID.size());
    key = storage::GenerateToken(definition.OrgID, user, "").token;
    found = FindRawKeySession(x, key);
  }
  // Stands after both lookups, as either may need to wait, and before refuse, so that an undecided
  // lookup isn't counted as a failed login.
  if (found.outcome == session::KeyLookup::kWouldBlock) return Outcome::WouldBlock();

  // Takes key by reference, so the log and the failure event show the legacy key if that was tried
  // last. An unknown user and a wrong password get the same reply.
  auto refuse = [&](std::string_view why) {
    StepLog(x, config::ObfuscateKey(key)).Warning(why);
    AuthFailed(x, config::ObfuscateKey(key));
    CountKeyFailure(x, "-1");
    return RequestForBasicAuth(x, "User not authorised");
  };
  if (found.outcome != session::KeyLookup::kFound) {
    return refuse("Attempted access with non-existent user.");
  }
  const auto& stored = found.session->BasicAuthData;
  // Stays false for a Hash value that neither branch below handles, so such a session is refused.
  bool matches = false;
  if (stored.Hash.empty()) {
    matches = secure::ConstantTimeEquals(stored.Password, given.password);
  } else if (stored.Hash == "bcrypt") {
    if (definition.BasicAuth.DisableCaching) {
      // With caching off there is no quick answer, so each check needs a thread that may block.
      if (!x.may_block) return Outcome::WouldBlock();
      matches = secure::BcryptMatches(stored.Password, given.password);
    } else {
      auto cached = BcryptMatchesCached(stored.Password, given.password,
                                        definition.BasicAuth.CacheTTL, x.may_block);
      if (!cached) return Outcome::WouldBlock();
      matches = *cached;
    }
  }
  if (!matches) return refuse("Attempted access with existing user, failed password check.");

  // The session is attached to the request only after the password has matched.
  if (auto failed = BindFoundSession(x, found, key, apidef::kBasicAuthUser)) return *failed;
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::keyauth
