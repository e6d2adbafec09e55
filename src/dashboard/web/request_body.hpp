#pragma once
// The shared decoder of JSON request bodies for handlers that answer a body they cannot read
// with one fixed error:
//
//   MicroConfig config;
//   if (!ReadAndDecodeRequestBody(ctx, config)) return;   // 500 already answered
#include <string_view>

#include "dashboard/web/context.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::web {

inline constexpr std::string_view kInboundDecodingFailed = "OIB: Inbound request decoding failed.";

// Logs the decoding error and answers 500 kInboundDecodingFailed.
void AnswerUndecodableBody(Context& ctx, const Error& error);

// Decodes the body as JSON into `target`; false (and the answer written) when it cannot.
template <class T>
bool ReadAndDecodeRequestBody(Context& ctx, T& target) {
  auto decoded = record::FromJson(ctx.Request().body, target);
  if (!decoded) {
    AnswerUndecodableBody(ctx, decoded.error());
    return false;
  }
  return true;
}

}  // namespace orv::dashboard::web
