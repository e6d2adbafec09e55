/*
 * Writes the decoder's message to the log and answers the client with a fixed text only.
 */
#include "dashboard/web/request_body.hpp"

namespace orv::dashboard::web {

void AnswerUndecodableBody(Context& ctx, const Error& error) {
  orv::log::Shared().Base().Error("OIB: Inbound request decoding failed: " + error.message);
  ctx.HandleError(kInboundDecodingFailed, 500);
}

void AnswerMalformedBody(Context& ctx, const orv::log::Entry& log, const Error& error, int status) {
  // The decoder's message goes into the entry's error field, so the log text stays the same for
  // each failure.
  log.WithError(error.message).Error("Unmarshalling request body failed, malformed");
  ctx.HandleError(kRequestBodyMalformed, status);
}

}  // namespace orv::dashboard::web
