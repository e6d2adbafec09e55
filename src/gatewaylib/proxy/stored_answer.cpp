#include "gatewaylib/proxy/stored_answer.hpp"

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/proxy/answer_fields.hpp"
#include "gatewaylib/middleware/record_hit.hpp"

namespace orv::gatewaylib::proxy {

void WriteStoredAnswer(middleware::Exchange& x, const ApiRuntime& api,
                       middleware::StoredAnswer& stored) {
  const apispec::APISpec& spec = *api.spec;
  const request::HopFilter hop(stored.headers, false);
  auto& out = x.response.Header();
  if (spec.GlobalConfig->CloseConnections) out.Set("Connection", "close");
  CopyAnswerFields(stored.headers, hop, RateLimitFields::For(x.context, spec.def().APIID), out);
  x.response.WriteHeader(stored.status);
  if (stored.status != 304) x.response.WriteOwned(std::move(stored.body));
  middleware::RecordHit(x.request, x.context, *api.context, {0, 0}, stored.status, &stored.wire);
}

}  // namespace orv::gatewaylib::proxy
