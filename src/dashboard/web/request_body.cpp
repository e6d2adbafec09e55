#include "dashboard/web/request_body.hpp"

#include "lib/log/logger.hpp"

namespace orv::dashboard::web {

void AnswerUndecodableBody(Context& ctx, const Error& error) {
  orv::log::Shared().Base().Error("OIB: Inbound request decoding failed: " + error.message);
  ctx.HandleError(kInboundDecodingFailed, 500);
}

}  // namespace orv::dashboard::web
