/*
 * Appends values to a page's output, escaped for the place where they stand: HTML text and
 * attributes, script values, strings, template literals and regular expressions, URLs, and style
 * values and strings. The functions share a few private helpers: JsText serves the script forms,
 * ProcessUrl the two URL forms and HtmlChar the HTML forms that keep or escape "&". Most append to
 * the caller's string and leave what is already there alone; StripTags returns a new string and
 * UnsafeScheme only answers a question. Where no escaping would do, HtmlUnquoted and CssValue
 * write kUnsafe instead.
 */
#include "platform/gotemplate/escape.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "lib/record/json_text.hpp"

namespace orv::platform::gotemplate::escape {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

void AppendU4(std::string& out, unsigned v) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 15]);
}

// The length of a valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Len(std::string_view s, std::size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // The leading bits of the first byte give the length: 0xE2 shifted by 4 is 14, so three bytes. A
  // continuation byte such as 0x80 matches no case and gives 0.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text counts as invalid.
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  }
  if (len == 2 && b0 < 0xC2) return 0;  // overlong
  return len;
}

// Escapes a script text body. `extra` names characters escaped as \uXXXX beyond the
// always-escaped set.
void JsText(std::string& out, std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = Utf8Len(s, i);
      if (len == 0) {
        // Only the one bad byte is replaced and skipped, so reading picks up again at the next
        // valid character.
        out += "\\ufffd";
        ++i;
        continue;
      }
      std::string_view seq = s.substr(i, len);
      // U+2028 and U+2029 are line ends in JavaScript, and before ES2019 they could not stand raw
      // in a string literal.
      if (seq == "\xE2\x80\xA8") out += "\\u2028";
      else if (seq == "\xE2\x80\xA9") out += "\\u2029";
      else out += seq;
      i += len;
      continue;
    }
    ++i;
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '"':
      case '\'':
      case '<':
      case '>':
      case '&':
        AppendU4(out, c);
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      AppendU4(out, c);
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
}

void PercentByte(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// With normalize the text is taken as a whole address and its structure stays; without it the text
// is one piece of an address and reserved characters are encoded. "a b?x=%20" becomes
// "a%20b?x=%20" in the first case and "a%20b%3fx%3d%2520" in the second.
void ProcessUrl(std::string& out, std::string_view s, bool normalize) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      // Reserved characters keep their meaning when normalising. "'", "(" and ")" are
      // encoded so the address may stand in quoted attributes and style url(...).
      case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/':
      case ':': case ';': case '=': case '?': case '@': case '[': case ']':
        if (normalize) {
          out.push_back(static_cast<char>(c));
          continue;
        }
        break;
      case '-': case '.': case '_': case '~':
        out.push_back(static_cast<char>(c));
        continue;
      case '%':
        // Keeps an escape that is already there instead of encoding it twice; its two digits are
        // copied by the next rounds. A lone "%", as in "100%", becomes "%25".
        if (normalize && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
          out.push_back('%');
          continue;
        }
        break;
      default:
        if (IsAlnum(c)) {
          out.push_back(static_cast<char>(c));
          continue;
        }
        break;
    }
    // Works byte by byte, so a character of several bytes gives several escapes: "é" becomes
    // %c3%a9.
    PercentByte(out, c);
  }
}

// One character as HTML text and attribute values take it; "&" is left to the caller
// (normalising keeps existing entities).
void HtmlChar(std::string& out, char ch) {
  switch (ch) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&#34;"; break;
    case '\'': out += "&#39;"; break;
    // HTML does not allow a zero byte in text; these three bytes are U+FFFD, the replacement
    // character, in UTF-8.
    case '\0': out += "\xEF\xBF\xBD"; break;
    default: out.push_back(ch);
  }
}

}  // namespace

// Escapes every "&", so text that looks like an entity is shown as written: "&lt;" becomes
// "&amp;lt;".
void Html(std::string& out, std::string_view s) {
  for (char ch : s) {
    if (ch == '&') {
      out += "&amp;";
    } else {
      HtmlChar(out, ch);
    }
  }
}

// For text that is already HTML: "&lt;<" becomes "&lt;&lt;", with the entity left as it was.
void HtmlNormalize(std::string& out, std::string_view s) {
  for (char ch : s) HtmlChar(out, ch);
}

void HtmlUnquoted(std::string& out, std::string_view s) {
  if (s.empty()) {
    // With nothing after the "=", the HTML parser would take the next attribute as this one's
    // value.
    out += kUnsafe;
    return;
  }
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "&#xfffd;"; break;
      // Without quotes around the value, white space would end it, so blanks and line breaks are
      // escaped as well.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\v': out += "&#11;"; break;
      case '\f': out += "&#12;"; break;
      case '\r': out += "&#13;"; break;
      case ' ': out += "&#32;"; break;
      case '=': out += "&#61;"; break;
      case '`': out += "&#96;"; break;
      default: out.push_back(ch);
    }
  }
}

std::string StripTags(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    if (c == '<' && i + 1 < html.size()) {
      auto n = static_cast<unsigned char>(html[i + 1]);
      // Only a "<" followed by a letter, "/", "!" or "?" starts a tag, so "a < b" stays whole
      // while "a<b>c</b>" becomes "ac".
      if (std::isalpha(n) || n == '/' || n == '!' || n == '?') {
        auto end = html.find('>', i + 1);
        // A tag that is never closed drops the rest of the text.
        if (end == std::string_view::npos) break;
        i = end;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// Writes a JSON value as a script expression, calling itself for the elements of arrays and
// objects. Strings and keys get their quotes here, so the result must not be put inside quotes
// again.
void JsValue(std::string& out, const Json& node) {
  const Json& j = Resolve(node);
  switch (j.type()) {
    case Json::value_t::string:
      out.push_back('"');
      JsText(out, j.get_ref<const std::string&>(), "");
      out.push_back('"');
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : j) {
        if (!first) out.push_back(',');
        first = false;
        JsValue(out, e);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        JsText(out, it.key(), "");
        out += "\":";
        JsValue(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::number_float:
      // Infinity and NaN have no JSON form, so they become null.
      if (!std::isfinite(j.get<double>())) {
        out += " null ";
        return;
      }
      [[fallthrough]];
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Blanks keep the literal from running into the script's own tokens.
      out.push_back(' ');
      out += record::DumpJson(j);
      out.push_back(' ');
      return;
    default:
      out += " null ";
      return;
  }
}

void JsString(std::string& out, std::string_view s) { JsText(out, s, "/`"); }

// Also escapes "$", "{" and "}", so "${x}" in the value stays text instead of being evaluated.
void JsTemplateLiteral(std::string& out, std::string_view s) { JsText(out, s, "/`${}"); }

void JsRegexp(std::string& out, std::string_view s) {
  if (s.empty()) {
    // An empty pattern between two slashes would read as the start of a comment; this group
    // matches the empty string instead.
    out += "(?:)";
    return;
  }
  JsText(out, s, "/`${}()*+-.?[]^|");
}

bool UnsafeScheme(std::string_view url) {
  auto stop = url.find_first_of(":/?#");
  // A colon names a scheme only when it comes before any "/", "?" or "#". "/a:b" is therefore a
  // relative address, while "JavaScript:x" has a scheme, compared in lower case and reported as
  // unsafe.
  if (stop == std::string_view::npos || url[stop] != ':') return false;
  std::string scheme(url.substr(0, stop));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme != "http" && scheme != "https" && scheme != "mailto";
}

void UrlNormalize(std::string& out, std::string_view s) { ProcessUrl(out, s, true); }

void UrlEscape(std::string& out, std::string_view s) { ProcessUrl(out, s, false); }

// Accepts or refuses the value as a whole: nothing is appended until the checks are done, so one
// character outside the list, such as ";" or "(", leaves just kUnsafe in the output.
void CssValue(std::string& out, std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool ok = IsAlnum(c) || c >= 0x80 || ch == ' ' || ch == '#' || ch == '%' || ch == '+' ||
              ch == ',' || ch == '.' || ch == '-' || ch == '_' || ch == '!';
    if (!ok) {
      out += kUnsafe;
      return;
    }
  }
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("expression") != std::string::npos || lower.find("mozbinding") != std::string::npos) {
    out += kUnsafe;
    return;
  }
  // The value goes out as it was given; the lower-case copy serves only the search.
  out += s;
}

void CssString(std::string& out, std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c) || c >= 0x80 || ch == ' ' || ch == '-' || ch == '_' || ch == '.' || ch == ',') {
      out.push_back(ch);
      continue;
    }
    // Six hex digits end the escape without a following blank.
    out.push_back('\\');
    // CSS reads up to six hex digits, so a short escape could swallow the next character: a quote
    // before "a" as \22a would be one code point, while \000022a is the quote and then "a".
    out += "0000";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
}

}  // namespace orv::platform::gotemplate::escape
