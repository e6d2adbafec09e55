/*
 * Takes a request from auth header to bound session: the bearer token is cut out, its session
 * looked up, the OAuth client named by that session confirmed to exist, and only then the session
 * bound. Either lookup can end in WouldBlock when the exchange may not block; binding comes last,
 * so a request handed back that way has not been bound here. Answers about clients are shared
 * between requests through one process-wide cache.
 */
#include "gatewaylib/middleware/keyauth/oauth_bearer.hpp"

#include <chrono>

#include "gatewaylib/certs/expiring_cache.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/middleware/raw_key_session.hpp"
#include "gatewaylib/middleware/auth_failure.hpp"
#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/middleware/request_services.hpp"
#include "gatewaylib/apispec/url_status.hpp"

namespace orv::gatewaylib::middleware::keyauth {
namespace {

// Whether an API's OAuth client was found missing, by "oauth-del-" + API id + client id.
certs::ExpiringCache<bool>& ClientDeleted() {
  // Allocated once and never freed, so no static destructor can take it away at shutdown. The
  // steady clock keeps expiry independent of changes to the wall time.
  static auto* cache = new certs::ExpiringCache<bool>(
      std::chrono::seconds(1), std::chrono::seconds(10), 100000,
      [] { return std::chrono::steady_clock::now(); });
  return *cache;
}

log::Entry StepLog() { return log::Get().WithField("mw", "Oauth2KeyExists"); }

}  // namespace

Outcome Oauth2KeyExists::ProcessRequest(Exchange& x, const Json&) {
  if (x.context.Facts().ListIgnored()) return Outcome::Next();
  const auto& definition = *x.api.definition();
  auto [header, auth] = GetAuthToken(definition, "oauth", x.request);
  std::string_view value = header;
  std::size_t blank = value.find(' ');
  if (blank == std::string_view::npos) {
    StepLog().Info("Attempted access with malformed header, no auth header found.");
    return FailWithOrvError("oauth.auth_field_missing");
  }
  // The first blank must stand at index 6, right after the six letters: "Bearerx abc" has it at 7
  // and is malformed.
  if (blank != 6 || !StartsWithNoCase(value, "bearer")) {
    StepLog().Info("Bearer token malformed");
    return FailWithOrvError("oauth.auth_field_malformed");
  }
  std::string_view rest = value.substr(blank + 1);
  std::string token(rest.substr(0, rest.find(' ')));

  auto found = FindBearerKeySession(x, token);
  // Has to precede the test below, or a key that merely needs a blocking lookup would be refused
  // and counted as a failure.
  if (found.outcome == session::KeyLookup::kWouldBlock) return Outcome::WouldBlock();
  if (found.outcome != session::KeyLookup::kFound) {
    StepLog().WithField("key", config::ObfuscateKey(token))
        .Warning("Attempted access with non-existent key.");
    AuthFailed(x, config::ObfuscateKey(token));
    CountKeyFailure(x, "-1");
    return FailWithOrvError("oauth.key_not_found");
  }

  const std::string& client_id = found.session->OauthClientID;
  std::string flag = "oauth-del-" + definition.APIID + client_id;
  auto deleted = ClientDeleted().Get(flag);
  if (!deleted) {
    if (!x.may_block) return Outcome::WouldBlock();
    // Without OAuth storage each client counts as deleted. Both answers are cached, so a removed
    // or added client is noticed once the entry expires.
    deleted = !clients_ || !clients_->GetClient(client_id);
    ClientDeleted().Set(flag, *deleted);
  }
  if (*deleted) {
    StepLog().WithField("oauthClientID", client_id)
        .Warning("Attempted access for deleted OAuth client.");
    return FailWithOrvError("oauth.client_deleted");
  }

  if (auto failed = BindFoundSession(x, found, token, apidef::kOAuthKey)) return *failed;
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::keyauth
