/*
 * Keys the script leaves out are dropped, since the JSON object built from its map replaces the
 * old one whole. The comparison reads the session before a mutable one is asked for.
 */
#include "gatewaylib/jsvm/steps/session_meta.hpp"

#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::jsvm {

bool ApplySessionMeta(ctx::RequestContext& context,
                      const std::map<std::string, std::string>& meta) {
  const auto& session = context.Session();
  if (!session) return false;
  record::Json returned = record::Json::object();
  for (const auto& [key, value] : meta) returned[key] = value;
  if (session->MetaData == returned) return false;
  context.MutableSession().MetaData = std::move(returned);
  context.SetSessionUpdateScheduled(true);
  return true;
}

}  // namespace orv::gatewaylib::jsvm
