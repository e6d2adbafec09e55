#pragma once
// Meta data a script returns for the request's session.
#include <map>
#include <string>

#include "gatewaylib/ctx/context.hpp"

namespace orv::gatewaylib::jsvm {

// Replaces the session's meta data when the returned one differs, and schedules the session's
// write-back; false (nothing changed) without a session or a difference.
bool ApplySessionMeta(ctx::RequestContext& context, const std::map<std::string, std::string>& meta);

}  // namespace orv::gatewaylib::jsvm
