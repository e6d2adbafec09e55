#pragma once
// The shared decoder of JSON request bodies for handlers that answer a body they cannot read
// with one fixed error. Most answer 403 "Request body malformed", logged on their own log:
//
//   UserGroup group;
//   if (!ReadAndDecodeRequestBody(ctx, group, GroupHandlersLog())) return;   // 403 answered
//   User user;
//   if (!ReadAndDecodeRequestBody(ctx, user, users::UserFromJSON, Log())) return;
//
// The identity broker's profiles answer 500 kInboundDecodingFailed instead:
//
//   MicroConfig config;
//   if (!ReadAndDecodeRequestBody(ctx, config)) return;   // 500 answered
#include <concepts>
#include <string_view>

#include "dashboard/web/context.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::web {

inline constexpr std::string_view kInboundDecodingFailed = "OIB: Inbound request decoding failed.";
inline constexpr std::string_view kRequestBodyMalformed = "Request body malformed";

// Logs the decoding error and answers 500 kInboundDecodingFailed.
void AnswerUndecodableBody(Context& ctx, const Error& error);

// Logs the decoding error on `log` ("Unmarshalling request body failed, malformed", the error
// as its field) and answers `status` kRequestBodyMalformed.
void AnswerMalformedBody(Context& ctx, const orv::log::Entry& log, const Error& error, int status);

// Decodes the body as JSON into `target`; false (and the 500 answer written) when it cannot.
template <class T>
bool ReadAndDecodeRequestBody(Context& ctx, T& target) {
  auto decoded = record::FromJson(ctx.Request().body, target);
  if (!decoded) {
    AnswerUndecodableBody(ctx, decoded.error());
    return false;
  }
  return true;
}

// Decodes the body into `target` with `decode` (called as decode(body, target), giving a
// Status); false, logged on `log` and answered `status` kRequestBodyMalformed, when it cannot.
template <class T, class Decode>
requires std::invocable<Decode&, std::string_view, T&>
bool ReadAndDecodeRequestBody(Context& ctx, T& target, Decode&& decode, const orv::log::Entry& log,
                              int status = 403) {
  Status decoded = decode(std::string_view(ctx.Request().body), target);
  if (!decoded) {
    AnswerMalformedBody(ctx, log, decoded.error(), status);
    return false;
  }
  return true;
}

// The same with the body read as JSON (record::FromJson).
template <class T>
bool ReadAndDecodeRequestBody(Context& ctx, T& target, const orv::log::Entry& log,
                              int status = 403) {
  return ReadAndDecodeRequestBody(
      ctx, target, [](std::string_view body, T& into) { return record::FromJson(body, into); }, log,
      status);
}

}  // namespace orv::dashboard::web
