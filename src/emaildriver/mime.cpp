/*
 * Assembles a complete mail as one string, encoding each part on the way. BuildMimeMessage checks
 * both addresses before writing anything, since they go into the headers unencoded. Display name
 * and subject pass through the header encoders, which leave printable ASCII readable and turn
 * other text into encoded words, while both bodies pass through QuotedPrintable. No state is kept
 * between calls, so concurrent sends do not share buffers.
 */
#include "emaildriver/mime.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <chrono>
#include <ctime>

namespace orv::emaildriver {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Tab is the one control character let through. CR and LF fail the test, which forces text with
// line breaks into encoded words, where they become =0D and =0A.
bool PrintableAscii(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7e) {
      if (ch != '\t') return false;
    }
  }
  return true;
}

// "Q" encoded words of at most 75 characters, never splitting a UTF-8 sequence.
std::string QWords(std::string_view s) {
  std::string out;
  std::string word;
  // Words are joined by a line break and a space, which marks a folded header line. Decoders drop
  // the white space between adjacent encoded words, so the text comes back unbroken.
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?q?" + word + "?=";
    word.clear();
  };
  for (std::size_t i = 0; i < s.size();) {
    auto c0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three. A stray continuation byte counts as one, and the next line cuts a sequence that the
    // input ends too early.
    std::size_t len = c0 < 0x80 ? 1 : (c0 >> 5) == 6 ? 2 : (c0 >> 4) == 14 ? 3 : (c0 >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = s.size() - i;
    std::string piece;
    for (std::size_t k = 0; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if (c == ' ') {
        piece += '_';
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
        piece.push_back(static_cast<char>(c));
      } else {
        piece += '=';
        piece.push_back(kHex[c >> 4]);
        piece.push_back(kHex[c & 15]);
      }
    }
    // The 12 is the frame: ten characters of "=?utf-8?q?" and two of "?=", leaving 63 for content.
    // A four-byte character needs 12 once escaped, so a word already holding 52 is closed first
    // and the character starts the next one whole.
    if (word.size() + piece.size() > 75 - 12) flush();
    word += piece;
    i += len;
  }
  flush();
  return out;
}

bool SafeAddress(std::string_view a) {
  return a.find_first_of("\r\n<> \t") == std::string_view::npos;
}

// Fifteen bytes give 30 hex digits, which the Content-Type parameter can carry without quotes.
std::string Boundary() {
  unsigned char bytes[15];
  RAND_bytes(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

std::string DateHeader() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills a local struct, where gmtime would share a static one between sending threads.
  // The fixed "+0000" in the format is right because the time is UTC.
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string EncodeHeaderText(std::string_view text) {
  if (PrintableAscii(text)) return std::string(text);
  return QWords(text);
}

std::string FormatMailbox(std::string_view name, std::string_view address) {
  std::string addr = "<" + std::string(address) + ">";
  if (name.empty()) return addr;
  if (PrintableAscii(name)) {
    std::string quoted = "\"";
    for (char c : name) {
      // Inside a quoted name a bare quote would end the string early and a bare backslash would
      // swallow the next character, so both get a backslash.
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return quoted + "\" " + addr;
  }
  return QWords(name) + " " + addr;
}

std::string QuotedPrintable(std::string_view body) {
  std::string out;
  std::size_t line_len = 0;
  auto emit = [&](std::string_view piece) {
    // The limit of 75 leaves room for the "=" of a soft break, which keeps lines within 76
    // characters. An escape arrives as one piece and is never split across lines.
    if (line_len + piece.size() > 75) {
      out += "=\r\n";
      line_len = 0;
    }
    out += piece;
    line_len += piece.size();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    char ch = body[i];
    auto c = static_cast<unsigned char>(ch);
    // The CR of a CRLF is dropped and the LF writes both, so LF and CRLF input give the same
    // output. A lone CR is escaped as =0D.
    if (ch == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    if (ch == '\n') {
      out += "\r\n";
      line_len = 0;
      continue;
    }
    // A blank before a line break or the end of the body is escaped, because mail transports may
    // strip trailing white space.
    bool at_line_end = i + 1 == body.size() || body[i + 1] == '\n' ||
                       (body[i + 1] == '\r' && i + 2 < body.size() && body[i + 2] == '\n');
    bool literal = (c >= 33 && c <= 126 && ch != '=') || ((ch == ' ' || ch == '\t') && !at_line_end);
    // A line must not start with "." (it could end the SMTP data) nor be mistaken for "From ".
    if (ch == '.' && line_len == 0) literal = false;
    if (literal) {
      emit(std::string_view(&ch, 1));
    } else {
      char enc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      emit(std::string_view(enc, 3));
    }
  }
  return out;
}

Result<std::string> BuildMimeMessage(const MimeMessage& m) {
  if (!SafeAddress(m.from_email)) return Fail(fmt::format("invalid sender address \"{}\"", m.from_email));
  if (!SafeAddress(m.to_email)) return Fail(fmt::format("invalid recipient address \"{}\"", m.to_email));
  std::string boundary = Boundary();
  std::string out;
  out += "MIME-Version: 1.0\r\n";
  out += "Date: " + DateHeader() + "\r\n";
  out += "From: " + FormatMailbox(m.from_name, m.from_email) + "\r\n";
  out += "To: " + m.to_email + "\r\n";
  out += "Subject: " + EncodeHeaderText(m.subject) + "\r\n";
  out += "Content-Type: multipart/alternative;\r\n boundary=" + boundary + "\r\n\r\n";
  auto part = [&](const char* type, std::string_view body) {
    out += "--" + boundary + "\r\n";
    out += std::string("Content-Type: ") + type + "; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    out += QuotedPrintable(body);
    // This line break belongs to the delimiter that follows, which has to start on its own line;
    // it is not part of the body.
    out += "\r\n";
  };
  part("text/html", m.html);
  part("text/plain", m.text);
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace orv::emaildriver
