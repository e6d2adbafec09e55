#pragma once
// MIME messages for SMTP: headers with RFC 2047 encoding where needed and a
// multipart/alternative body (HTML part first, then plain text), both UTF-8 in
// quoted-printable.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::emaildriver {

struct MimeMessage {
  std::string from_name;
  std::string from_email;
  std::string to_email;
  std::string subject;
  std::string html;
  std::string text;
};

// The whole message with CRLF line ends. An address holding line breaks, angle brackets
// or blanks is refused, so no header can be smuggled in.
Result<std::string> BuildMimeMessage(const MimeMessage& m);

// RFC 5322 mailbox: "<a@b>", "\"Name\" <a@b>" or an encoded word for other names.
std::string FormatMailbox(std::string_view name, std::string_view address);
// The text as it is when it is printable ASCII, else as RFC 2047 encoded words.
std::string EncodeHeaderText(std::string_view text);
std::string QuotedPrintable(std::string_view body);
// The current time as mail dates are written (RFC 1123 with a numeric zone, in UTC).
std::string DateHeader();

}  // namespace orv::emaildriver
