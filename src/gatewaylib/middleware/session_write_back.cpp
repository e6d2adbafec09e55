/*
 * Saves a request's session after the chain's steps have changed it, first through the session
 * manager and then in the local cache.
 */
#include "gatewaylib/middleware/session_write_back.hpp"

#include "gatewaylib/session/lifetime.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware {

bool UpdateRequestSession(Exchange& exchange, session::SessionManager& sessions) {
  auto& context = exchange.context;
  const auto& session = context.Session();
  if (!session || context.AuthToken().empty() || !context.SessionUpdateScheduled()) return false;
  const config::Config& conf = exchange.api.config();
  std::int64_t lifetime = session::Lifetime(
      *session, exchange.api.definition() ? exchange.api.definition()->SessionLifetime : 0, conf);
  // A failed write returns before the flag is cleared and the cache filled, so the update stays
  // scheduled and the cache gets no copy of an unsaved session.
  if (auto written = sessions.UpdateSession(context.AuthToken(), *session, lifetime, false);
      !written) {
    log::Get().Base().WithError(written.error().message).Error("Can't update session");
    return false;
  }
  context.SetSessionUpdateScheduled(false);
  if (!conf.LocalSessionCache.DisableCacheSessionState) {
    // This follows the manager's write, which drops the cached entry and would otherwise remove
    // this copy.
    session::SessionCache().Set(storage::HashKey(context.AuthToken()), *session);
  }
  return true;
}

Chain::SessionWriter SessionWriterFor(std::shared_ptr<session::SessionManager> sessions) {
  // The writer shares ownership of the manager, keeping it alive as long as the chain holds the
  // writer.
  return [sessions = std::move(sessions)](Exchange& exchange) {
    return UpdateRequestSession(exchange, *sessions);
  };
}

}  // namespace orv::gatewaylib::middleware
