/*
 * Looks up the session of a presented key in layers, each refusing more than the one below, and
 * binds an accepted session to the request. A refusal rewrites the outcome but leaves the session
 * pointer in the result, so callers must go by the outcome.
 */
#include "gatewaylib/middleware/raw_key_session.hpp"

#include <strings.h>

#include "gatewaylib/middleware/node_stores.hpp"

namespace orv::gatewaylib::middleware {

session::KeyLookup FindStoredSession(const Exchange& x, std::string& key) {
  const auto* definition = x.api.definition();
  if (definition == nullptr) return {};
  session::KeyStores stores;
  // Without node stores, stores.keys keeps its default and the lookup still runs.
  if (x.api.stores) stores.keys = x.api.stores->keys.get();
  stores.auth = x.api.auth_keys.get();
  return session::FindKeySession(key, *definition, stores, x.may_block, &x.context.Facts());
}

session::KeyLookup FindRawKeySession(const Exchange& x, std::string& key) {
  auto found = FindStoredSession(x, key);
  if (found.outcome == session::KeyLookup::kFound && found.session->TokenDerived) {
    found.outcome = session::KeyLookup::kNotFound;
    // Cleared along with the outcome, since BindFoundSession passes this flag on to SetSession.
    found.recreated = false;
  }
  return found;
}

session::KeyLookup FindBearerKeySession(const Exchange& x, std::string& key) {
  auto found = FindRawKeySession(x, key);
  if (found.outcome == session::KeyLookup::kFound && IsBasicAuthUser(*found.session)) {
    found.outcome = session::KeyLookup::kNotFound;
    found.recreated = false;
  }
  return found;
}

bool IsBasicAuthUser(const user::SessionState& session) {
  return !session.BasicAuthData.Password.empty();
}

std::optional<Outcome> BindFoundSession(Exchange& x, session::KeyLookup& found,
                                        const std::string& key, std::string_view identity) {
  const auto& base = x.api.definition()->BaseIdentityProvidedBy;
  // With a base of "jwt" and an identity of "authToken", the context stays untouched and nullopt
  // is returned, just as after a successful bind.
  if (!base.empty() && base != identity) return std::nullopt;
  if (auto bound = x.context.SetSession(found.session, key, found.recreated); !bound) {
    return Outcome::Failed(bound.error().message, 500);
  }
  return std::nullopt;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The size test comes first because a string_view need not end in a null, and strncasecmp could
  // read past a shorter text.
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace orv::gatewaylib::middleware
