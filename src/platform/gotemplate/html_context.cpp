/*
 * Follows template output through HTML, script, style and address syntax and escapes each value
 * for the spot where it lands. Advance feeds literal text to a state machine kept in a Context:
 * one group of functions reads tags and attributes, and AdvanceJs, AdvanceCss and AdvanceUrl read
 * what stands inside them. Each tag-level step returns the text it did not consume, and an empty
 * rest ends the loop. WriteValue picks the escaper from the current state, appends the result and
 * passes it through Advance too. Both must be called in output order on the same Context, because
 * its state carries over between pieces.
 */
#include "platform/gotemplate/html_context.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/utf8/utf8.hpp"
#include "platform/gotemplate/escape.hpp"

namespace orv::platform::gotemplate::html {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
// Bytes from 0x80 on count as part of a word, so a UTF-8 letter does not split an identifier.
bool IsIdentChar(char c) {
  return IsAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Expects a lower-case name, as InTagName builds it. With kNone the content is read as ordinary
// text with tags.
Element ElementOf(std::string_view name) {
  if (name == "script") return Element::kScript;
  if (name == "style") return Element::kStyle;
  if (name == "textarea") return Element::kTextarea;
  if (name == "title") return Element::kTitle;
  return Element::kNone;
}

// Must mirror ElementOf, because InElementContent searches for the end tag by this name.
std::string_view ElementName(Element e) {
  switch (e) {
    case Element::kScript: return "script";
    case Element::kStyle: return "style";
    case Element::kTextarea: return "textarea";
    case Element::kTitle: return "title";
    default: return "";
  }
}

// Decides from a lower-case name how the attribute's value is read. Prefixes are dropped first, so
// "xlink:href" is judged as "href" and "data-url" as "url". The order matters: a name starting
// with "on" is a script before any address test is made.
AttrKind AttrKindOf(std::string name, Element element) {
  if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrKind::kUrl;
    name = name.substr(colon + 1);
  }
  if (name.starts_with("data-")) name = name.substr(5);
  if (name.starts_with("on")) return AttrKind::kScript;
  if (name == "style") return AttrKind::kStyle;
  if (element == Element::kScript && name == "type") return AttrKind::kScriptType;
  static constexpr std::array<std::string_view, 18> kUrlAttrs = {
      "action",   "archive", "background", "cite",    "classid", "codebase",
      "data",     "formaction", "href",    "icon",    "longdesc", "manifest",
      "poster",   "profile", "src",        "srcset",  "usemap",  "xmlns"};
  if (std::find(kUrlAttrs.begin(), kUrlAttrs.end(), name) != kUrlAttrs.end()) return AttrKind::kUrl;
  // Catches custom names that merely contain such a word, as "data-img-src", which is judged as
  // "img-src".
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return AttrKind::kUrl;
  }
  return AttrKind::kNone;
}

// Parameters and outer blanks are cut off before the lookup, so "Text/JavaScript; charset=utf-8"
// is compared as "text/javascript". The empty entry makes an empty type count as script.
bool IsJsType(std::string_view type) {
  std::string t = Lower(type);
  if (auto semi = t.find(';'); semi != std::string::npos) t.resize(semi);
  while (!t.empty() && IsSpace(t.back())) t.pop_back();
  while (!t.empty() && IsSpace(t.front())) t.erase(t.begin());
  static constexpr std::array<std::string_view, 21> kJsTypes = {
      "",
      "application/ecmascript",
      "application/javascript",
      "application/json",
      "application/ld+json",
      "application/x-ecmascript",
      "application/x-javascript",
      "module",
      "text/ecmascript",
      "text/javascript",
      "text/javascript1.0",
      "text/javascript1.1",
      "text/javascript1.2",
      "text/javascript1.3",
      "text/javascript1.4",
      "text/javascript1.5",
      "text/jscript",
      "text/livescript",
      "text/x-ecmascript",
      "text/x-javascript",
      "text/x-livescript"};
  return std::find(kJsTypes.begin(), kJsTypes.end(), t) != kJsTypes.end();
}

// Where "</name" (any case) followed by a blank, "/", ">" or the end starts; npos if none.
std::size_t FindEndTag(std::string_view s, std::string_view name) {
  // The name passed in must be lower case, since only the text is folded. "</scripts>" is passed
  // over because an "s" follows the name.
  for (std::size_t i = s.find("</"); i != std::string_view::npos; i = s.find("</", i + 1)) {
    std::size_t after = i + 2 + name.size();
    // Later matches leave even less room, so the search can stop.
    if (after > s.size()) return std::string_view::npos;
    if (Lower(s.substr(i + 2, name.size())) != name) continue;
    if (after == s.size() || IsSpace(s[after]) || s[after] == '/' || s[after] == '>') return i;
  }
  return std::string_view::npos;
}

// The character references a browser decodes in an attribute value before it hands the
// value to the script, style or address parser.
std::string DecodeEntities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"quot;", '"'}, {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    std::string_view rest = s.substr(i + 1);
    bool done = false;
    for (const auto& [name, ch] : kNamed) {
      if (rest.starts_with(name)) {
        out.push_back(ch);
        // i now stands on the semicolon, which is part of the name, and the loop's own ++i steps
        // past it.
        i += name.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    if (rest.starts_with("#")) {
      std::size_t k = 1;
      int base = 10;
      if (k < rest.size() && (rest[k] == 'x' || rest[k] == 'X')) {
        base = 16;
        ++k;
      }
      std::size_t start = k;
      unsigned long cp = 0;
      // At most eight digits are read, so even "ffffffff" fits in 32 bits and cp cannot overflow.
      while (k < rest.size() && k - start < 8 &&
             (base == 16 ? std::isxdigit(static_cast<unsigned char>(rest[k])) != 0
                         : std::isdigit(static_cast<unsigned char>(rest[k])) != 0)) {
        // For "&#x27;" this gives 2, then 2 * 16 + 7 = 39, the apostrophe. k ends at 5 with the
        // semicolon, and i + 5 is the last character of the reference.
        cp = cp * static_cast<unsigned long>(base) +
             static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(rest[k]))
                                            ? rest[k] - '0'
                                            : std::tolower(static_cast<unsigned char>(rest[k])) - 'a' + 10);
        ++k;
      }
      // "&#" without a digit is no reference and falls through to the plain "&" below.
      if (k > start) {
        if (k < rest.size() && rest[k] == ';') ++k;
        // A reference to NUL or beyond Unicode decodes as U+FFFD.
        utf8::Append(out, cp == 0 || cp > 0x10FFFF ? char32_t{0xFFFD} : static_cast<char32_t>(cp));
        i += k;
        continue;
      }
    }
    out.push_back('&');
  }
  return out;
}

// Puts the scanner at the start of a program, where a slash opens a regular expression and no
// template literal is open.
void ResetScript(Context& c) {
  c.js_ctx = JsCtx::kRegexp;
  c.tmpl_braces.clear();
  c.regexp_class = false;
}

// Needs c.attr as InAttrName left it. From here until EndValue c.delim is not kNone, which makes
// Advance send all text to InAttrValue.
void StartValue(Context& c, Delim d) {
  c.delim = d;
  c.url_part = UrlPart::kNone;
  ResetScript(c);
  switch (c.attr) {
    case AttrKind::kScript: c.state = State::kJs; break;
    case AttrKind::kStyle: c.state = State::kCss; break;
    case AttrKind::kUrl: c.state = State::kUrl; break;
    case AttrKind::kScriptType:
      // The type can arrive in several pieces, so InAttrValue collects it and EndValue judges the
      // whole.
      c.type_value.clear();
      c.state = State::kAttr;
      break;
    case AttrKind::kNone: c.state = State::kAttr; break;
  }
}

void EndValue(Context& c) {
  // Must come before attr is cleared below; EnterContent reads the result when the tag closes.
  if (c.attr == AttrKind::kScriptType) c.script_not_js = !IsJsType(c.type_value);
  c.state = State::kTag;
  c.delim = Delim::kNone;
  c.attr = AttrKind::kNone;
  c.url_part = UrlPart::kNone;
}

// After the ">" of a tag.
void EnterContent(Context& c) {
  c.name.clear();
  c.attr = AttrKind::kNone;
  if (c.end_tag) {
    c.end_tag = false;
    c.element = Element::kNone;
    c.state = State::kText;
    return;
  }
  ResetScript(c);
  switch (c.element) {
    // A script element of another type, such as "text/template", becomes raw text, and WriteValue
    // then escapes its values as HTML instead of script.
    case Element::kScript: c.state = c.script_not_js ? State::kRawText : State::kJs; break;
    case Element::kStyle: c.state = State::kCss; break;
    case Element::kTextarea:
    case Element::kTitle: c.state = State::kRcdata; break;
    case Element::kNone: c.state = State::kText; break;
  }
}

// Within one address url_part only moves forward: "/q" gives kPreQuery, a later "?x=" gives
// kQueryOrFrag, and further text keeps that.
void AdvanceUrl(Context& c, std::string_view s) {
  if (s.find_first_of("?#") != std::string_view::npos) c.url_part = UrlPart::kQueryOrFrag;
  else if (!s.empty() && c.url_part == UrlPart::kNone) c.url_part = UrlPart::kPreQuery;
}

// After these words a new expression or statement can begin, so the slash in "return /x/" opens a
// regular expression, while the one in "a / x" divides.
bool RegexpPrecederKeyword(std::string_view w) {
  static constexpr std::array<std::string_view, 18> kWords = {
      "await", "break", "case", "continue", "delete", "do", "else", "finally", "in",
      "instanceof", "new", "of", "return", "throw", "try", "typeof", "void", "yield"};
  return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// Script code (element content or an event attribute's decoded value).
void AdvanceJs(Context& c, std::string_view s) {
  // Only i is local to this piece. The state and js_ctx live in the Context, so a string or
  // comment left open here goes on in the next piece.
  std::size_t i = 0;
  while (i < s.size()) {
    switch (c.state) {
      case State::kJs: {
        char ch = s[i];
        if (IsSpace(ch)) {
          ++i;
        } else if (ch == '"' || ch == '\'' || ch == '`') {
          c.state = ch == '"' ? State::kJsDqStr : ch == '\'' ? State::kJsSqStr : State::kJsTmplLit;
          ++i;
        } else if (ch == '/') {
          char next = i + 1 < s.size() ? s[i + 1] : '\0';
          if (next == '/') {
            c.state = State::kJsLineCmt;
            i += 2;
          } else if (next == '*') {
            c.state = State::kJsBlockCmt;
            i += 2;
          } else if (c.js_ctx == JsCtx::kRegexp) {
            c.state = State::kJsRegexp;
            c.regexp_class = false;
            ++i;
          } else {
            // The slash was a division sign, so an operand comes next and another slash would open
            // a regular expression.
            c.js_ctx = JsCtx::kRegexp;
            ++i;
          }
        } else if (ch == '{') {
          // tmpl_braces holds, for each open "${", the number of plain braces open inside it. In
          // `x${ {a:1} }` the "${" pushes 0, "{" makes it 1, the first "}" brings it back to 0,
          // and the second pops it and returns to the literal.
          if (!c.tmpl_braces.empty()) ++c.tmpl_braces.back();
          c.js_ctx = JsCtx::kRegexp;
          ++i;
        } else if (ch == '}') {
          ++i;
          c.js_ctx = JsCtx::kRegexp;
          if (!c.tmpl_braces.empty()) {
            if (c.tmpl_braces.back() == 0) {
              c.tmpl_braces.pop_back();
              c.state = State::kJsTmplLit;
            } else {
              --c.tmpl_braces.back();
            }
          }
        } else if (IsIdentChar(ch)) {
          std::size_t end = i;
          while (end < s.size() && IsIdentChar(s[end])) ++end;
          // Digits are identifier characters too, so a slash divides after 2 as it does after a
          // name.
          c.js_ctx = RegexpPrecederKeyword(s.substr(i, end - i)) ? JsCtx::kRegexp : JsCtx::kDivOp;
          i = end;
        } else if (ch == ')' || ch == ']') {
          // A closing bracket is taken as the end of an operand, as in "(a + b) / 2".
          c.js_ctx = JsCtx::kDivOp;
          ++i;
        } else {
          c.js_ctx = JsCtx::kRegexp;
          ++i;
        }
        break;
      }
      case State::kJsDqStr:
      case State::kJsSqStr: {
        char quote = c.state == State::kJsDqStr ? '"' : '\'';
        std::size_t j = s.find_first_of(quote == '"' ? "\"\\" : "'\\", i);
        if (j == std::string_view::npos) return;
        if (s[j] == '\\') {
          // Skips the escaped character as well, so an escaped quote does not end the string. i
          // may pass the end of s, which the loop condition allows for.
          i = j + 2;
          break;
        }
        c.state = State::kJs;
        c.js_ctx = JsCtx::kDivOp;
        i = j + 1;
        break;
      }
      case State::kJsTmplLit: {
        std::size_t j = s.find_first_of("`\\$", i);
        if (j == std::string_view::npos) return;
        if (s[j] == '\\') {
          i = j + 2;
        } else if (s[j] == '`') {
          c.state = State::kJs;
          c.js_ctx = JsCtx::kDivOp;
          i = j + 1;
        } else if (j + 1 < s.size() && s[j + 1] == '{') {
          c.tmpl_braces.push_back(0);
          c.state = State::kJs;
          c.js_ctx = JsCtx::kRegexp;
          i = j + 2;
        } else {
          i = j + 1;
        }
        break;
      }
      case State::kJsRegexp: {
        char ch = s[i];
        if (ch == '\\') {
          i += 2;
        } else if (ch == '[') {
          // Inside a class a slash is literal, so /[/]/ ends at its last slash.
          c.regexp_class = true;
          ++i;
        } else if (ch == ']') {
          c.regexp_class = false;
          ++i;
        } else if (ch == '/' && !c.regexp_class) {
          c.state = State::kJs;
          c.js_ctx = JsCtx::kDivOp;
          ++i;
        } else {
          ++i;
        }
        break;
      }
      case State::kJsBlockCmt: {
        std::size_t j = s.find("*/", i);
        if (j == std::string_view::npos) return;
        c.state = State::kJs;
        i = j + 2;
        break;
      }
      case State::kJsLineCmt: {
        std::size_t j = s.find_first_of("\n\r", i);
        if (j == std::string_view::npos) return;
        c.state = State::kJs;
        i = j + 1;
        break;
      }
      default:
        return;
    }
  }
}

// Style code (element content or a style attribute's decoded value).
void AdvanceCss(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    switch (c.state) {
      case State::kCss: {
        char ch = s[i];
        if (ch == '"') {
          c.state = State::kCssDqStr;
          ++i;
        } else if (ch == '\'') {
          c.state = State::kCssSqStr;
          ++i;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          c.state = State::kCssBlockCmt;
          i += 2;
        } else if (ch == '(' && i >= 3 && Lower(s.substr(i - 3, 3)) == "url" &&
                   (i == 3 || !IsIdentChar(s[i - 4]))) {
          // The test above looks back from the bracket for the name in any case, but not as the
          // end of a longer word: "URL(" opens an address, "curl(" does not.
          std::size_t j = i + 1;
          while (j < s.size() && IsSpace(s[j])) ++j;
          // Each url() is a new address, so the first value in it is tested for its scheme in
          // WriteValue.
          c.url_part = UrlPart::kNone;
          if (j < s.size() && s[j] == '"') {
            c.state = State::kCssDqUrl;
            i = j + 1;
          } else if (j < s.size() && s[j] == '\'') {
            c.state = State::kCssSqUrl;
            i = j + 1;
          } else {
            c.state = State::kCssUrl;
            i = j;
          }
        } else {
          ++i;
        }
        break;
      }
      case State::kCssDqStr:
      case State::kCssSqStr:
      case State::kCssDqUrl:
      case State::kCssSqUrl: {
        bool dq = c.state == State::kCssDqStr || c.state == State::kCssDqUrl;
        bool url = c.state == State::kCssDqUrl || c.state == State::kCssSqUrl;
        std::size_t j = s.find_first_of(dq ? "\"\\" : "'\\", i);
        // Done before the early return, so that "/img?x=" at the end of a piece already counts for
        // the value that follows.
        if (url) AdvanceUrl(c, s.substr(i, j == std::string_view::npos ? s.size() - i : j - i));
        if (j == std::string_view::npos) return;
        if (s[j] == '\\') {
          i = j + 2;
          break;
        }
        c.state = State::kCss;
        i = j + 1;
        break;
      }
      case State::kCssUrl: {
        // A blank ends an unquoted address as the bracket does, while a backslash just skips the
        // character after it.
        std::size_t j = s.find_first_of(") \t\n\f\r\\", i);
        AdvanceUrl(c, s.substr(i, j == std::string_view::npos ? s.size() - i : j - i));
        if (j == std::string_view::npos) return;
        if (s[j] == '\\') {
          i = j + 2;
          break;
        }
        c.state = State::kCss;
        i = j + 1;
        break;
      }
      case State::kCssBlockCmt: {
        std::size_t j = s.find("*/", i);
        if (j == std::string_view::npos) return;
        c.state = State::kCss;
        i = j + 2;
        break;
      }
      default:
        return;
    }
  }
}

// Both range tests rely on the order of the enumerators in State: a new script or style state has
// to stand between the two bounds used here.
bool InJs(State s) { return s >= State::kJs && s <= State::kJsLineCmt; }
bool InCss(State s) { return s >= State::kCss && s <= State::kCssBlockCmt; }

// The end is searched in the raw text and decoding comes after it, so "&quot;" hands the script
// scanner a quote without ending the attribute.
std::string_view InAttrValue(Context& c, std::string_view s) {
  std::size_t end = c.delim == Delim::kDoubleQuote   ? s.find('"')
                    : c.delim == Delim::kSingleQuote ? s.find('\'')
                                                     : s.find_first_of(" \t\n\f\r>");
  std::string_view chunk = s.substr(0, end == std::string_view::npos ? s.size() : end);
  std::string decoded = DecodeEntities(chunk);
  if (c.attr == AttrKind::kScriptType) c.type_value += decoded;
  if (c.state == State::kUrl) AdvanceUrl(c, decoded);
  else if (InJs(c.state)) AdvanceJs(c, decoded);
  else if (InCss(c.state)) AdvanceCss(c, decoded);
  if (end == std::string_view::npos) return {};
  bool quoted = c.delim != Delim::kSpaceOrTagEnd;
  EndValue(c);
  // A closing quote is dropped, but the blank or ">" after an unquoted value stays for InTag,
  // which needs the ">" to enter the content.
  return s.substr(quoted ? end + 1 : end);
}

std::string_view InText(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (true) {
    std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) return {};
    std::string_view rest = s.substr(lt);
    // "<", "</", "<!" and "<!-" at the end may still become a tag or a comment.
    if (rest == "<" || rest == "</" || rest == "<!" || rest == "<!-") {
      // Advance puts these characters in front of the next piece, and WriteValue looks at them to
      // see that a value follows an open "<".
      c.pending = std::string(rest);
      return {};
    }
    if (rest.starts_with("<!--")) {
      c.state = State::kComment;
      return s.substr(lt + 4);
    }
    // rest[1] and rest[2] exist, because the endings "<" and "</" were set aside above.
    if (rest[1] == '/' && IsAlpha(rest[2])) {
      c.state = State::kTagName;
      c.end_tag = true;
      c.name.clear();
      return s.substr(lt + 2);
    }
    if (IsAlpha(rest[1])) {
      c.state = State::kTagName;
      c.end_tag = false;
      c.name.clear();
      return s.substr(lt + 1);
    }
    // The "<" in "a < b" or "<!DOCTYPE html>" opens no tag here and remains text.
    i = lt + 1;
  }
}

std::string_view InTagName(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (IsAlnum(s[i]) || s[i] == '-' || s[i] == ':')) ++i;
  // The name can arrive in pieces: "scr" from the text and "ipt" from a value still give a script
  // element. It is judged once a character follows that cannot belong to it.
  c.name += Lower(s.substr(0, i));
  if (i == s.size()) return {};
  if (!c.end_tag) {
    c.element = ElementOf(c.name);
    // The type of an earlier script element must not carry over to this one.
    c.script_not_js = false;
  }
  c.name.clear();
  c.state = State::kTag;
  return s.substr(i);
}

// A slash is skipped like a blank, so "<br/>" ends the same way as "<br>". The first character of
// an attribute name is left for InAttrName.
std::string_view InTag(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (IsSpace(s[i]) || s[i] == '/')) ++i;
  if (i == s.size()) return {};
  if (s[i] == '>') {
    EnterContent(c);
    return s.substr(i + 1);
  }
  c.state = State::kAttrName;
  c.name.clear();
  return s.substr(i);
}

std::string_view InAttrName(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !IsSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
  c.name += Lower(s.substr(0, i));
  if (i == s.size()) return {};
  // The kind depends on the element, so InTagName must have set it before. Attributes of an end
  // tag have no effect and get kNone.
  c.attr = c.end_tag ? AttrKind::kNone : AttrKindOf(c.name, c.element);
  c.name.clear();
  c.state = State::kAfterName;
  return s.substr(i);
}

std::string_view InAfterName(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i == s.size()) return {};
  if (s[i] == '=') {
    c.state = State::kBeforeValue;
    return s.substr(i + 1);
  }
  // Without "=" the attribute has no value, like "disabled" in "<input disabled>", and the
  // character found belongs to the tag again.
  c.attr = AttrKind::kNone;
  c.state = State::kTag;
  return s.substr(i);
}

std::string_view InBeforeValue(Context& c, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i == s.size()) return {};
  if (s[i] == '"') {
    StartValue(c, Delim::kDoubleQuote);
    return s.substr(i + 1);
  }
  if (s[i] == '\'') {
    StartValue(c, Delim::kSingleQuote);
    return s.substr(i + 1);
  }
  // In "<a href=>" the value is empty, and the ">" is left for InTag to close the tag.
  if (s[i] == '>') {
    c.attr = AttrKind::kNone;
    c.state = State::kTag;
    return s.substr(i);
  }
  // The character found is already part of the unquoted value, so it is not consumed.
  StartValue(c, Delim::kSpaceOrTagEnd);
  return s.substr(i);
}

// Content of script, style, title and textarea elements, up to their end tag.
std::string_view InElementContent(Context& c, std::string_view s) {
  // The end tag wins over the syntax of the content: "</script>" inside a string literal still
  // ends the element. The search therefore comes before the scanners.
  std::size_t end = FindEndTag(s, ElementName(c.element));
  std::string_view body = s.substr(0, end == std::string_view::npos ? s.size() : end);
  if (InJs(c.state)) AdvanceJs(c, body);
  else if (InCss(c.state)) AdvanceCss(c, body);
  if (end == std::string_view::npos) return {};
  // The rest begins with "</", so InText reads the end tag like any other.
  c.state = State::kText;
  c.element = Element::kNone;
  ResetScript(c);
  return s.substr(end);
}

std::string_view InComment(Context& c, std::string_view s) {
  std::size_t end = s.find("-->");
  std::size_t bang = s.find("--!>");
  // npos is larger than any position, so this holds when just "--!>" is found and fails when
  // neither is.
  if (bang < end) {
    c.state = State::kText;
    return s.substr(bang + 4);
  }
  if (end == std::string_view::npos) return {};
  c.state = State::kText;
  return s.substr(end + 3);
}

// An element or attribute name written by a value: letters, digits and "-" only, and never
// a name whose value would be script, style or an address.
bool SafeName(std::string_view full_name) {
  if (full_name.empty()) return false;
  for (char ch : full_name) {
    if (!IsAlnum(ch) && ch != '-') return false;
  }
  // "title" and "data-id" pass; "onclick", "src" and "data-url" do not, because AttrKindOf gives
  // them a kind other than kNone.
  return AttrKindOf(std::string(full_name), Element::kNone) == AttrKind::kNone;
}

std::string PlainText(const Value& v) {
  // Nil counts as the empty text, which as a tag name or a whole attribute name ends up as
  // kUnsafe.
  if (v.IsNil()) return "";
  if (v.IsString()) return v.str();
  return ToText(v);
}

}  // namespace

void Advance(Context& c, std::string_view text) {
  // Declared outside the if because text points into it during the whole loop.
  std::string joined;
  if (!c.pending.empty()) {
    joined = c.pending;
    joined += text;
    c.pending.clear();
    text = joined;
  }
  while (!text.empty()) {
    // The delimiter is tested before the state, because states such as kJs and kCss occur in
    // attribute values as well as in element content.
    if (c.delim != Delim::kNone) {
      text = InAttrValue(c, text);
      continue;
    }
    switch (c.state) {
      case State::kText: text = InText(c, text); break;
      case State::kTagName: text = InTagName(c, text); break;
      case State::kTag: text = InTag(c, text); break;
      case State::kAttrName: text = InAttrName(c, text); break;
      case State::kAfterName: text = InAfterName(c, text); break;
      case State::kBeforeValue: text = InBeforeValue(c, text); break;
      case State::kComment: text = InComment(c, text); break;
      default: text = InElementContent(c, text); break;
    }
  }
}

void WriteValue(Context& c, const Value& v, std::string& out) {
  if (c.delim == Delim::kNone) {
    if (c.state == State::kBeforeValue) {
      // In "href={{.U}}" the value itself opens an unquoted value, so the state must be that of
      // the attribute's kind before the switch looks at it.
      StartValue(c, Delim::kSpaceOrTagEnd);
    } else if (c.state == State::kAfterName) {
      // After "<input checked " the value starts a new attribute name, so the earlier attribute
      // ends here without a value.
      c.state = State::kTag;
      c.attr = AttrKind::kNone;
    }
  }
  const std::string text = PlainText(v);
  const Trust trust = v.trust();
  std::string inner;
  bool attr_escaped = false;
  switch (c.state) {
    case State::kText:
      if (trust == Trust::kHtml) {
        inner = text;
      } else {
        escape::Html(inner, text);
        // After a bare "<" the value must not open a tag or a comment.
        if (!c.pending.empty() && !inner.empty() &&
            (IsAlpha(inner[0]) || inner[0] == '/' || inner[0] == '!' || inner[0] == '?' ||
             inner[0] == '-')) {
          // After "<" the value "b" becomes "&#98;", so the joined text "<&#98;" opens no tag when
          // Advance reads it.
          inner = "&#" + std::to_string(static_cast<unsigned char>(inner[0])) + ";" + inner.substr(1);
        }
      }
      break;
    case State::kTagName:
      inner = !text.empty() && std::all_of(text.begin(), text.end(), IsAlnum)
                  ? text
                  : std::string(escape::kUnsafe);
      break;
    case State::kTag:
    case State::kAttrName:
      // kHtmlAttr counts only between attributes; once a name has begun, the value is checked as
      // part of it like any other.
      if (c.state == State::kTag && trust == Trust::kHtmlAttr) {
        inner = text;
      } else {
        // The part already read counts too: after "on" the value "click" is judged as "onclick"
        // and replaced by kUnsafe.
        std::string full = (c.state == State::kAttrName ? c.name : std::string()) + Lower(text);
        inner = SafeName(full) ? Lower(text) : std::string(escape::kUnsafe);
      }
      break;
    case State::kComment:
    case State::kRcdata:
    case State::kRawText:
      // Trusted HTML gets no exception here, since tags have no meaning in these places.
      escape::Html(inner, text);
      break;
    case State::kAttr: {
      // An attribute value cannot hold markup, so trusted HTML loses its tags first. Without
      // quotes a blank would end the value, hence the separate escaper.
      std::string body = trust == Trust::kHtml ? escape::StripTags(text) : text;
      if (c.delim == Delim::kSpaceOrTagEnd) escape::HtmlUnquoted(inner, body);
      else if (trust == Trust::kHtml) escape::HtmlNormalize(inner, body);
      else escape::Html(inner, body);
      // The text is now escaped for HTML, and the step after the switch must not do it a second
      // time.
      attr_escaped = true;
      break;
    }
    case State::kUrl:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
    case State::kCssUrl:
      // With nothing of the address read yet the value could set the scheme, so it is tested
      // unless its trust is kUrl. Behind "?" or "#", as in "/q?x=", UrlEscape takes over from
      // UrlNormalize.
      if (c.url_part == UrlPart::kNone) {
        if (trust != Trust::kUrl && escape::UnsafeScheme(text)) inner = "#" + std::string(escape::kUnsafe);
        else escape::UrlNormalize(inner, text);
      } else if (c.url_part == UrlPart::kPreQuery) {
        escape::UrlNormalize(inner, text);
      } else {
        escape::UrlEscape(inner, text);
      }
      break;
    case State::kJs:
      // This is the one case that uses v.json() instead of the text, so lists and objects keep
      // their structure. A kJsStr value is the inside of a string and gets its quotes here.
      if (trust == Trust::kJs) inner = text;
      else if (trust == Trust::kJsStr) inner = "\"" + text + "\"";
      else escape::JsValue(inner, v.json());
      break;
    case State::kJsDqStr:
    case State::kJsSqStr:
      if (trust == Trust::kJsStr) inner = text;
      else escape::JsString(inner, text);
      break;
    case State::kJsTmplLit:
      // No trust level skips the escaping here or in a regular expression: text fit for a quoted
      // string can still hold a backtick, "${" or a slash.
      escape::JsTemplateLiteral(inner, text);
      break;
    case State::kJsRegexp:
      escape::JsRegexp(inner, text);
      break;
    case State::kJsBlockCmt:
    case State::kJsLineCmt:
    case State::kCssBlockCmt:
      break;  // values inside comments are left out
    case State::kCss:
      if (trust == Trust::kCss) inner = text;
      else escape::CssValue(inner, text);
      break;
    case State::kCssDqStr:
    case State::kCssSqStr:
      escape::CssString(inner, text);
      break;
    case State::kAfterName:
    case State::kBeforeValue:
      break;
  }
  std::string piece;
  // Script, style and address text in an attribute needs a second layer for HTML, because the
  // browser decodes references first. Without it the quotes added around a kJsStr value could end
  // onclick="...".
  if (c.delim != Delim::kNone && !attr_escaped) {
    if (c.delim == Delim::kSpaceOrTagEnd) escape::HtmlUnquoted(piece, inner);
    else escape::Html(piece, inner);
  } else {
    piece = std::move(inner);
  }
  out += piece;
  // The written piece moves the context like literal text: after an output of 5 in a script js_ctx
  // is kDivOp, so a following slash divides.
  Advance(c, piece);
}

}  // namespace orv::platform::gotemplate::html
