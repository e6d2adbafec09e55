#include "platform/http/message/answer_head.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "lib/log/logger.hpp"
#include "platform/http/message/blanks.hpp"
#include "platform/http/message/field_syntax.hpp"
#include "platform/http/message/head_text.hpp"

namespace orv::platform::http::detail {
namespace {

// The fields the server writes itself, told apart by their length before their letters.
enum class OwnField { kNone, kContentLength, kConnection, kTransferEncoding, kDate, kContentType };
OwnField OwnFieldOf(std::string_view name) {
  switch (name.size()) {
    case 4:
      return EqualsIgnoreCase(name, "Date") ? OwnField::kDate : OwnField::kNone;
    case 10:
      return EqualsIgnoreCase(name, "Connection") ? OwnField::kConnection : OwnField::kNone;
    case 12:
      return EqualsIgnoreCase(name, "Content-Type") ? OwnField::kContentType : OwnField::kNone;
    case 14:
      return EqualsIgnoreCase(name, "Content-Length") ? OwnField::kContentLength : OwnField::kNone;
    case 17:
      return EqualsIgnoreCase(name, "Transfer-Encoding") ? OwnField::kTransferEncoding
                                                         : OwnField::kNone;
    default:
      return OwnField::kNone;
  }
}

// The handler's Connection tokens other than the two that keep-alive decides, then the one
// this answer needs: "close" ending an HTTP/1.1 connection, "keep-alive" keeping an HTTP/1.0
// one. Empty when nothing is left to say.
std::string ConnectionValue(const AnswerHead& head, const Headers& headers) {
  std::string value;
  for (const auto& field : headers.All()) {
    if (!EqualsIgnoreCase(field.name, "Connection") || !IsHttpFieldValue(field.value)) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view token = TrimBlanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (token.empty() || EqualsIgnoreCase(token, "close") ||
          EqualsIgnoreCase(token, "keep-alive")) {
        continue;
      }
      if (!value.empty()) value.append(", ");
      value.append(token);
    }
  }
  std::string_view own;
  if (head.version >= 11 && !head.keep_alive) own = "close";
  if (head.version < 11 && head.keep_alive) own = "keep-alive";
  if (!own.empty()) {
    if (!value.empty()) value.append(", ");
    value.append(own);
  }
  return value;
}

}  // namespace

namespace {

// Whether the server writes a field of this kind itself instead of the handler's.
bool LeftToServer(OwnField kind, const AnswerHead& head) {
  return kind == OwnField::kContentLength || kind == OwnField::kConnection ||
         (kind == OwnField::kTransferEncoding && head.chunked);
}

// A field no answer may carry: a name that is not a token or a value with a control byte
// (a line break would end the field, or the head, and begin what the value says). Whoever set
// it (a script, a plug-in, a stored answer), it is left out, and logged.
bool Malformed(const Headers::Field& field) {
  if (IsHttpField(field.name, field.value)) [[likely]] return false;
  orv::log::Shared()
      .WithField("prefix", "http")
      .WithField("header", std::string(field.name.substr(0, 100)))
      .WarningLimited("Answer header left out: malformed name or value");
  return true;
}

// Whether the handler's field is left out of the head.
inline bool LeftOut(const Headers::Field& field, OwnField kind, const AnswerHead& head) {
  return LeftToServer(kind, head) || Malformed(field);
}

}  // namespace

std::optional<std::uint64_t> HeadAnswerLength(const Headers& headers) {
  const std::string_view text = headers.Get("Content-Length");
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

void AppendAnswerHead(std::string& out, const AnswerHead& head, const Headers& headers) {
  // One pass to learn what the handler set and the room it all takes, one to write it into
  // that room, made once and not filled first.
  bool has_date = false;
  bool has_type = false;
  bool has_connection = false;
  bool skipped = false;  // a field of the handler's is left out
  const std::string_view status_text = StatusText(head.status);
  std::size_t bytes = 9 + 20 + 1 + status_text.size() + 2;  // the status line
  // Which fields are left out, as the first pass found, for the usual number of fields.
  constexpr std::size_t kMarked = 64;
  std::array<bool, kMarked> left_out;
  std::size_t index = 0;
  for (const auto& field : headers.All()) {
    const OwnField kind = OwnFieldOf(field.name);
    const bool out = LeftOut(field, kind, head);
    if (index < kMarked) left_out[index++] = out;
    has_date |= kind == OwnField::kDate;
    has_type |= kind == OwnField::kContentType;
    has_connection |= kind == OwnField::kConnection;
    if (out) {
      skipped = true;
    } else {
      bytes += FieldBytes(field.name, field.value);
    }
  }
  const bool add_type = !has_type && !head.content_type.empty();
  if (!has_date) bytes += FieldBytes("Date", head.date);
  if (add_type) bytes += FieldBytes("Content-Type", head.content_type);
  if (head.chunked) bytes += FieldBytes("Transfer-Encoding", "chunked");
  std::string connection;
  if (has_connection) {
    connection = ConnectionValue(head, headers);
  } else if (head.version >= 11 && !head.keep_alive) {
    connection = "close";
  } else if (head.version < 11 && head.keep_alive) {
    connection = "keep-alive";
  }
  if (!connection.empty()) bytes += FieldBytes("Connection", connection);
  if (head.content_length) bytes += kContentLengthBytes;
  bytes += 2;

  const std::size_t start = out.size();
  // The size kept is our own: the room handed to the operation may be larger than asked.
  out.resize_and_overwrite(start + bytes, [&](char* data, std::size_t) {
    char* at = PutBytes(data + start, head.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
    at = std::to_chars(at, at + 20, static_cast<std::uint64_t>(head.status)).ptr;
    *at++ = ' ';
    at = PutBytes(at, status_text);
    *at++ = '\r';
    *at++ = '\n';
    std::size_t i = 0;
    for (const auto& field : headers.All()) {
      const bool out =
          skipped && (i < kMarked ? left_out[i] : LeftOut(field, OwnFieldOf(field.name), head));
      ++i;
      if (!out) at = PutField(at, field.name, field.value);
    }
    if (!has_date) at = PutField(at, "Date", head.date);
    if (add_type) at = PutField(at, "Content-Type", head.content_type);
    if (head.chunked) at = PutField(at, "Transfer-Encoding", "chunked");
    if (!connection.empty()) at = PutField(at, "Connection", connection);
    if (head.content_length) at = PutContentLength(at, *head.content_length);
    *at++ = '\r';
    *at++ = '\n';
    return static_cast<std::size_t>(at - data);
  });
}

}  // namespace orv::platform::http::detail
