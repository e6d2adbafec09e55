#pragma once
// A cached answer as Redis holds it: the standard base64 (padded) of the answer in HTTP/1.1
// wire form, "|", and the Unix second it expires at.
//
//   auto value = EncodeEntry(AnswerWire(200, headers, body), getTimeTTL(60));
//   auto entry = decodePayload(value);    // entry->wire, entry->expiry
//   if (entry && !isTimeStampExpired(entry->expiry)) ...
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::middleware::cache {

// The answer in HTTP/1.1 wire form: status line, its fields less any framing of its own, a
// Content-Length of the body, the body. An answer to HEAD keeps the upstream's Content-Length
// (the length a GET would get) and has no body.
std::string AnswerWire(int status, const platform::http::Headers& headers, std::string_view body,
                       bool head_answer = false);

// The Unix second `ttl_seconds` from now, in decimal.
std::string getTimeTTL(std::int64_t ttl_seconds);

std::string EncodeEntry(std::string_view wire, std::string_view expiry);

struct DecodedEntry {
  std::string wire;
  std::string expiry;  // empty for a value without one (it counts as expired)
};

// A value without "|" is its own text with no expiry; one with two parts is decoded; more parts
// give "Decoding failed, array length wrong".
Result<DecodedEntry> decodePayload(std::string_view value);

// Whether the Unix second `expiry` (decimal; anything else counts as 0) is before now.
bool isTimeStampExpired(std::string_view expiry);

}  // namespace orv::gatewaylib::middleware::cache
