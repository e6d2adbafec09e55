/*
 * Builds and reads the stored form of a cached answer. On the way in, AnswerWire makes the text,
 * getTimeTTL the expiry, and EncodeEntry joins them; on the way out, decodePayload splits them and
 * isTimeStampExpired judges the expiry. No state is kept between calls.
 */
#include "gatewaylib/middleware/cache/cache_entry.hpp"

#include <charconv>
#include <chrono>

#include "lib/base64/base64.hpp"
#include "lib/httpstatus/status_text.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::cache {
namespace {

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string AnswerWire(int status, const platform::http::Headers& headers, std::string_view body,
                       bool head_answer) {
  using platform::http::EqualsIgnoreCase;
  std::string wire = "HTTP/1.1 " + std::to_string(status);
  wire += ' ';
  wire += httpstatus::StatusText(status);
  wire += "\r\n";
  for (const auto& field : headers.All()) {
    // Field names are compared in any case. Transfer-Encoding goes because the body is stored
    // whole, and a Content-Length kept here would stand beside the one added below.
    if ((!head_answer && EqualsIgnoreCase(field.name, "Content-Length")) ||
        EqualsIgnoreCase(field.name, "Transfer-Encoding")) {
      continue;
    }
    wire.append(field.name).append(": ").append(field.value).append("\r\n");
  }
  if (head_answer) return wire + "\r\n";
  wire += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  wire.append(body);
  return wire;
}

std::string getTimeTTL(std::int64_t ttl_seconds) {
  return std::to_string(NowSeconds() + ttl_seconds);
}

std::string EncodeEntry(std::string_view wire, std::string_view expiry) {
  std::string value = base64::StdEncode(wire);
  // Standard base64 has no "|", so the first bar marks the end of the answer.
  value += '|';
  value.append(expiry);
  return value;
}

Result<DecodedEntry> decodePayload(std::string_view value) {
  const std::size_t bar = value.find('|');
  if (bar == std::string_view::npos) return DecodedEntry{std::string(value), ""};
  if (value.find('|', bar + 1) != std::string_view::npos) {
    return Fail("Decoding failed, array length wrong", ErrorKind::kInvalidArgument);
  }
  auto wire = base64::StdDecode(value.substr(0, bar));
  if (!wire) return Fail("illegal base64 data", ErrorKind::kInvalidArgument);
  return DecodedEntry{std::move(*wire), std::string(value.substr(bar + 1))};
}

bool isTimeStampExpired(std::string_view expiry) {
  std::int64_t seconds = 0;
  const auto read = std::from_chars(expiry.data(), expiry.data() + expiry.size(), seconds);
  // The number must fill the whole text: "12x" reads as 12 but stops before the end, so it is set
  // back to 0 and counts as long expired.
  if (read.ec != std::errc() || read.ptr != expiry.data() + expiry.size()) {
    log::Get().Error("strconv.ParseInt: parsing \"" + std::string(expiry) + "\": invalid syntax");
    seconds = 0;
  }
  // Strictly less: an entry with expiry 100 still holds during second 100 and is expired from 101.
  return seconds < NowSeconds();
}

}  // namespace orv::gatewaylib::middleware::cache
