/*
 * Writes the head of an HTTP/1.x answer, from the status line to the blank line, at the end of the
 * caller's string. AppendAnswerHead passes the handler's fields on in their order, except those
 * the server decides, and puts the server's own fields after them. OwnFieldOf tells which fields
 * those are, and ConnectionValue merges the handler's Connection tokens with the keep-alive
 * decision. Nothing is kept between calls.
 */
#include "platform/http/answer_head.hpp"

#include <algorithm>
#include <charconv>

namespace orv::platform::http::detail {
namespace {

// A 64-bit number has at most 20 digits, so the 24 bytes suffice and the error code of to_chars
// needs no look. It writes no terminator, hence the length taken from the end pointer.
void AppendNumber(std::string& out, std::uint64_t n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// One growth of the buffer and four copies per field, into room that is not filled first.
// The size is our own: the room handed to the operation may be larger than the size asked.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  const std::size_t at = out.size();
  // The 4 stands for ": " and the line end: "Date" with a value of 29 characters adds 4 + 29 + 4 =
  // 37 bytes.
  const std::size_t size = at + name.size() + value.size() + 4;
  // Growing may move the buffer, so `name` and `value` must not point into `out`. The bytes before
  // `at` are kept.
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* p = std::copy(name.begin(), name.end(), data + at);
    *p++ = ':';
    *p++ = ' ';
    p = std::copy(value.begin(), value.end(), p);
    *p++ = '\r';
    *p = '\n';
    return size;
  });
}

// The fields the server writes itself, told apart by their length before their letters.
enum class OwnField { kNone, kContentLength, kConnection, kTransferEncoding, kDate, kContentType };
OwnField OwnFieldOf(std::string_view name) {
  // The five names differ in length, so a field costs one comparison at most. A new name of a
  // length already listed needs a second comparison in that case.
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

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The handler's Connection tokens other than the two that keep-alive decides, then the one
// this answer needs: "close" ending an HTTP/1.1 connection, "keep-alive" keeping an HTTP/1.0
// one. Empty when nothing is left to say.
std::string ConnectionValue(const AnswerHead& head, const Headers& headers) {
  std::string value;
  for (const auto& field : headers.All()) {
    if (!EqualsIgnoreCase(field.name, "Connection")) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      // Without a comma, substr(0, npos) gives all of `rest`, so the last token needs no case of
      // its own.
      std::string_view token = TrimBlanks(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // With the field "close, Upgrade", a kept HTTP/1.1 connection gets "Upgrade" and one that
      // ends gets "Upgrade, close".
      if (token.empty() || EqualsIgnoreCase(token, "close") ||
          EqualsIgnoreCase(token, "keep-alive")) {
        continue;
      }
      if (!value.empty()) value.append(", ");
      value.append(token);
    }
  }
  std::string_view own;
  // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so just the departure from
  // the default is said.
  if (head.version >= 11 && !head.keep_alive) own = "close";
  if (head.version < 11 && head.keep_alive) own = "keep-alive";
  if (!own.empty()) {
    if (!value.empty()) value.append(", ");
    value.append(own);
  }
  return value;
}

}  // namespace

void AppendAnswerHead(std::string& out, const AnswerHead& head, const Headers& headers) {
  out.append(head.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  AppendNumber(out, static_cast<std::uint64_t>(head.status));
  out.push_back(' ');
  out.append(StatusText(head.status));
  out.append("\r\n");
  bool has_date = false;
  bool has_type = false;
  bool has_connection = false;
  for (const auto& field : headers.All()) {
    switch (OwnFieldOf(field.name)) {
      case OwnField::kContentLength:
        // `continue` goes on with the next field and so leaves this one out; `break` leaves the
        // switch alone and the field is copied below.
        continue;
      case OwnField::kConnection:
        has_connection = true;
        continue;
      case OwnField::kTransferEncoding:
        // A chunked answer gets the server's own field further down, and the handler's would
        // repeat it.
        if (head.chunked) continue;
        break;
      case OwnField::kDate:
        has_date = true;
        break;
      case OwnField::kContentType:
        has_type = true;
        break;
      case OwnField::kNone:
        break;
    }
    AppendField(out, field.name, field.value);
  }
  if (!has_date) AppendField(out, "Date", head.date);
  if (!has_type && !head.content_type.empty()) AppendField(out, "Content-Type", head.content_type);
  if (head.chunked) AppendField(out, "Transfer-Encoding", "chunked");
  // The merged value is built just when the handler gave a Connection field; the branches after it
  // write the same decision without a string.
  if (has_connection) {
    std::string value = ConnectionValue(head, headers);
    if (!value.empty()) AppendField(out, "Connection", value);
  } else if (head.version >= 11 && !head.keep_alive) {
    AppendField(out, "Connection", "close");
  } else if (head.version < 11 && head.keep_alive) {
    AppendField(out, "Connection", "keep-alive");
  }
  // Absent and zero differ: zero is written as "Content-Length: 0", absent writes no field.
  if (head.content_length) {
    out.append("Content-Length: ");
    AppendNumber(out, *head.content_length);
    out.append("\r\n");
  }
  out.append("\r\n");
}

}  // namespace orv::platform::http::detail
