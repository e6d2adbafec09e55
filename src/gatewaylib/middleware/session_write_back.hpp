#pragma once
// Writing a request's session back when a step scheduled it: through the session manager
// (which drops the cached entry and notifies the other nodes), then, unless cached session
// state is disabled, a copy goes into the local session cache under the key hash.
#include "gatewaylib/middleware/chain.hpp"
#include "gatewaylib/session/session_manager.hpp"

namespace orv::gatewaylib::middleware {

// True when a session was written. Nothing is written (false) without a session, a token or
// a scheduled update; a failed write is logged ("Can't update session") and gives false.
bool UpdateRequestSession(Exchange& exchange, session::SessionManager& sessions);

// The chain's session writer over a manager.
Chain::SessionWriter SessionWriterFor(std::shared_ptr<session::SessionManager> sessions);

}  // namespace orv::gatewaylib::middleware
