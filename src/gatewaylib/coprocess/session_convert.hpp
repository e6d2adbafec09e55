#pragma once
// A key session in the form plug-ins see (the co-process SessionState message) and back.
//
//   wire::SessionState sent = ProtoSessionState(*x.context.Session());
//   user::SessionState returned = OrvSessionState(answer.session());
//
// Fields without a counterpart are left out (to the plug-in) or zero (from it); the
// certificate and the query depth travel only from the plug-in to the gateway.
#include "gatewaylib/coprocess/wire/messages.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::coprocess {

// The gateway session of a wire session; meta data always an object of texts.
user::SessionState OrvSessionState(const wire::SessionState& session);

// The wire session of a gateway session; a meta data value that cannot be encoded is logged
// ("Couldn't encode session metadata") and left out.
wire::SessionState ProtoSessionState(const user::SessionState& session);

}  // namespace orv::gatewaylib::coprocess
