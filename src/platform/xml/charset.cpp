/*
 * Decodes bytes of unknown or declared character set into UTF-8. SniffCharset picks a name, and
 * WrappedCharsetReader drops the byte-order mark and hands the rest to a decoder: one that repairs
 * UTF-8, a table for Windows-1252, or iconv for other names. XmlToUtf8 puts the XML declaration's
 * encoding ahead of sniffing, but only when no byte-order mark is present. Declared names from
 * both sources pass through Canonical, so aliases reach the same decoder. Undecodable input is
 * replaced rather than reported.
 */
#include "platform/xml/charset.hpp"

#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>

#include "lib/utf8/utf8.hpp"

namespace orv::platform::xml {
namespace {

constexpr std::size_t kSniffBytes = 1024;

// Windows-1252 code points of the bytes 0x80 to 0x9F; the rest of the set is Latin-1.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Empty and pure ASCII input count as valid, so without a mark or a declaration SniffCharset
// answers "utf-8" for them.
bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = utf8::SequenceLength(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The canonical name of a declared label; "" for labels that browsers ignore.
std::string Canonical(std::string_view label) {
  std::string l = Lower(label);
  while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.pop_back();
  while (!l.empty() && std::isspace(static_cast<unsigned char>(l.front()))) l.erase(0, 1);
  if (l.empty()) return "";
  if (l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8") return "utf-8";
  // A page cannot declare itself UTF-16 in ASCII bytes: such declarations mean UTF-8.
  if (l == "utf-16" || l == "utf-16le" || l == "utf-16be") return "utf-8";
  // Windows-1252 contains ASCII and differs from Latin-1 only in the bytes 0x80 to 0x9F, so one
  // decoder serves all these labels.
  if (l == "windows-1252" || l == "cp1252" || l == "x-cp1252" || l == "iso-8859-1" ||
      l == "iso8859-1" || l == "iso_8859-1" || l == "latin1" || l == "l1" || l == "ascii" ||
      l == "us-ascii" || l == "cp819" || l == "ibm819") {
    return "windows-1252";
  }
  // An unlisted label passes through in lower case; whether it is known shows only when iconv
  // opens it.
  return l;
}

// The charset named by the first <meta> tag that names one, in the first 1,024 bytes.
std::string MetaCharset(std::string_view bytes) {
  std::string head = Lower(bytes.substr(0, kSniffBytes));
  for (std::size_t at = head.find("<meta"); at != std::string::npos;
       at = head.find("<meta", at + 5)) {
    std::size_t end = head.find('>', at);
    // A tag cut off by the sniffing limit is still searched, up to where the text ends.
    std::string_view tag =
        std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Finds both charset="x" and content="text/html; charset=x"; in the second the value has no
    // quote of its own and ends at the one that closes content.
    std::size_t c = tag.find("charset");
    if (c == std::string_view::npos) continue;
    c += 7;
    while (c < tag.size() && std::isspace(static_cast<unsigned char>(tag[c]))) ++c;
    if (c >= tag.size() || tag[c] != '=') continue;
    ++c;
    while (c < tag.size() && std::isspace(static_cast<unsigned char>(tag[c]))) ++c;
    char quote = 0;
    if (c < tag.size() && (tag[c] == '"' || tag[c] == '\'')) quote = tag[c++];
    std::size_t stop = c;
    // White space ends an unquoted value only; inside quotes it is kept, and Canonical trims it at
    // the ends.
    while (stop < tag.size() && tag[stop] != quote && tag[stop] != ';' &&
           (quote || !std::isspace(static_cast<unsigned char>(tag[stop]))) && tag[stop] != '"' &&
           tag[stop] != '\'' && tag[stop] != '/') {
      ++stop;
    }
    std::string name = Canonical(tag.substr(c, stop - c));
    if (!name.empty()) return name;
  }
  return "";
}

std::string FromWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) {
    // Byte 0x80 becomes U+20AC through the table, while 0xE9 is already its own code point,
    // U+00E9.
    if (b < 0x80)
      out += static_cast<char>(b);
    else if (b < 0xA0)
      utf8::Append(out, kWindows1252High[b - 0x80]);
    else
      utf8::Append(out, b);
  }
  return out;
}

std::string FromUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    std::size_t n = utf8::SequenceLength(bytes, i, cp);
    // One replacement for each bad byte, and decoding resumes at the very next one, so a damaged
    // sequence does not swallow valid text after it.
    if (n == 0) {
      utf8::Append(out, 0xFFFD);
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Other character sets through the C library's converter; undecodable bytes become U+FFFD.
std::string FromIconv(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // A name that iconv does not know is read as Windows-1252, so an invented label still yields
  // text.
  if (cd == reinterpret_cast<iconv_t>(-1)) return FromWindows1252(bytes);
  std::string out;
  std::string in(bytes);
  char* src = in.data();
  std::size_t left = in.size();
  std::array<char, 4096> buf;
  while (left > 0) {
    char* dst = buf.data();
    std::size_t room = buf.size();
    std::size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
    // A full buffer (E2BIG) is no error: iconv has moved src and left forward, and the next pass
    // goes on with the buffer emptied.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      utf8::Append(out, 0xFFFD);  // an invalid or cut-short sequence: skip one byte
      ++src;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string SniffCharset(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return "utf-8";
  if (bytes.starts_with("\xFE\xFF")) return "utf-16be";
  if (bytes.starts_with("\xFF\xFE")) return "utf-16le";
  if (auto meta = MetaCharset(bytes); !meta.empty()) return meta;
  return IsValidUtf8(bytes) ? "utf-8" : "windows-1252";
}

std::string WrappedCharsetReader(std::string_view bytes) {
  std::string charset = SniffCharset(bytes);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // These two names come only from a byte-order mark, since Canonical turns declared UTF-16 labels
  // into "utf-8". That is why two bytes can be dropped without another check.
  if (charset == "utf-16be" || charset == "utf-16le") {
    bytes.remove_prefix(2);
    return FromIconv(bytes, charset == "utf-16be" ? "UTF-16BE" : "UTF-16LE");
  }
  if (charset == "utf-8") return FromUtf8(bytes);
  if (charset == "windows-1252") return FromWindows1252(bytes);
  return FromIconv(bytes, charset);
}

std::string XmlToUtf8(std::string_view document) {
  if (document.starts_with("\xEF\xBB\xBF") || document.starts_with("\xFE\xFF") ||
      document.starts_with("\xFF\xFE") || !document.starts_with("<?xml")) {
    return WrappedCharsetReader(document);
  }
  std::string_view declaration = document.substr(0, document.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return WrappedCharsetReader(document);
  std::size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return WrappedCharsetReader(document);
  std::size_t close = declaration.find(declaration[quote], quote + 1);
  if (close == std::string_view::npos) return WrappedCharsetReader(document);
  std::string charset = Canonical(declaration.substr(quote + 1, close - quote - 1));
  if (charset.empty()) return WrappedCharsetReader(document);
  // The declared name is final here: encoding="ISO-8859-1" decodes as Windows-1252 even when the
  // bytes are valid UTF-8.
  if (charset == "utf-8") return FromUtf8(document);
  if (charset == "windows-1252") return FromWindows1252(document);
  return FromIconv(document, charset);
}

}  // namespace orv::platform::xml
