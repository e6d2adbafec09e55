/*
 * Converts XML to nested JSON values by recursion over TokenReader, and writes such values back as
 * XML. XmlToMap() finds the root and ReadElement() calls itself for each child, with AddMember()
 * turning repeats into lists. MapToXml() has CheckNames() check the names and the depth of the
 * whole value first, so WriteElement() can append to the output without a way to fail. The order
 * of differently named siblings, and the place of text among them, is not kept.
 */
#include "platform/xml/xml_map.hpp"

#include <charconv>
#include <cmath>

#include "lib/record/json_text.hpp"
#include "platform/xml/escape.hpp"

namespace orv::platform::xml {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

void AddMember(Json& parent, const std::string& key, Json value) {
  auto it = parent.find(key);
  if (it == parent.end()) {
    parent[key] = std::move(value);
  } else if (it->is_array()) {  // values are lists only when an element repeats
    it->push_back(std::move(value));
  } else {
    // The second value moves the first into a new list: "1" and then "2" give ["1","2"], and a
    // third takes the branch above.
    Json list = Json::array({std::move(*it), std::move(value)});
    *it = std::move(list);
  }
}

// Reads the content of the element whose start tag was just read, up to its end tag.
Result<Json> ReadElement(TokenReader& reader, const Token& start) {
  Json members = Json::object();
  for (const auto& attr : start.attrs) {
    // An XML name cannot start with "-", so an attribute key never collides with the key of a
    // child element.
    std::string key = "-";
    key += attr.name.Qualified();
    members[key] = attr.value;
  }
  bool has_children = false;
  std::string text;
  while (true) {
    auto token = reader.Next();
    if (!token) return std::unexpected(token.error());
    if (!*token) return Fail("unexpected end of XML document", ErrorKind::kInvalidArgument);
    Token& t = **token;
    if (t.kind == TokenKind::kStart) {
      // The call consumes the child's own end tag, so a kEnd seen in this loop closes the current
      // element. The reader's max_depth bounds the recursion.
      auto child = ReadElement(reader, t);
      if (!child) return child;
      AddMember(members, t.name.Qualified(), std::move(*child));
      has_children = true;
    } else if (t.kind == TokenKind::kText) {
      // Gathered across children, so <a>t<b/>u</a> gives "tu"; trimming waits for the end, which
      // keeps the blanks inside the text.
      text += t.text;
    } else if (t.kind == TokenKind::kEnd) {
      break;
    }
  }
  std::string value = TrimBlanks(text);
  // Without attributes or children the element is its bare text, which is "" for <a/>.
  if (members.empty() && !has_children) return Json(std::move(value));
  if (!value.empty()) members["#text"] = std::move(value);
  return members;
}

// Numbers as the default text form of values writes them: integers in full, other numbers in
// their shortest form, with an exponent below 1e-4 and from 1e21 on.
std::string NumberText(const Json& v) {
  if (v.is_number_integer()) return record::DumpJson(v);
  double d = v.get<double>();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  double magnitude = std::fabs(d);
  // Zero is excluded so that it stays "0". The bounds also keep the fixed form short enough for
  // buf: below 1e21 there are at most 21 digits before the point.
  bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e21);
  auto r = exponent ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exponent) {  // two exponent digits at least, with a sign: 1e+21, 1e-05
    auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    char sign = '+';
    if (exp[0] == '-' || exp[0] == '+') {
      sign = exp[0];
      exp.erase(0, 1);
    }
    if (exp.size() < 2) exp.insert(0, "0");
    s = mantissa + "e" + sign + exp;
  }
  return s;
}

std::string ScalarText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return NumberText(v);
  // Null, and a list or map under an attribute key or "#text", is written as empty text.
  return "";
}

void WriteElement(std::string& out, const std::string& name, const Json& value) {
  // Each item is written under the list's own name, so nested lists come out flat and an empty
  // list writes nothing.
  if (value.is_array()) {
    for (const auto& item : value) WriteElement(out, name, item);
    return;
  }
  out += '<';
  out += name;
  if (!value.is_object()) {
    // Null and the empty string differ: null gives <z/>, while "" gives <z></z>.
    if (value.is_null()) {
      out += "/>";
      return;
    }
    out += '>';
    AppendEscaped(out, ScalarText(value), EscapeStyle::kNamed);
  } else {
    // Two passes are needed because attributes must be written before the start tag closes, while
    // the map may hold them among other members. The first pass also finds out whether the short
    // form <a/> will do.
    bool content = false;
    for (const auto& [key, member] : value.items()) {
      if (key.size() > 1 && key[0] == '-') {
        out += ' ';
        out += key.substr(1);
        out += "=\"";
        AppendEscaped(out, ScalarText(member), EscapeStyle::kNamed);
        out += '"';
      } else {
        content = true;
      }
    }
    if (!content) {
      out += "/>";
      return;
    }
    out += '>';
    // Text goes ahead of the child elements, wherever it stood in a document the map was read
    // from.
    if (auto text = value.find("#text"); text != value.end())
      AppendEscaped(out, ScalarText(*text), EscapeStyle::kNamed);
    for (const auto& [key, member] : value.items()) {
      if (key == "#text" || (key.size() > 1 && key[0] == '-')) continue;
      WriteElement(out, key, member);
    }
  }
  out += "</";
  out += name;
  out += '>';
}

// WriteElement() copies names unescaped, so characters that would end a name inside a tag or open
// other markup are refused here.
bool IsValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (IsBlank(c) || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'' || c == '=' ||
        c == '/') {
      return false;
    }
  }
  return true;
}

Status CheckNames(const Json& value, int depth) {
  // WriteElement() recurses without a limit of its own and relies on this one. A list counts as a
  // level, and so does each item in it.
  if (depth > 200) return Fail("xml: value nested too deeply", ErrorKind::kInvalidArgument);
  if (value.is_array()) {
    for (const auto& item : value) {
      if (auto st = CheckNames(item, depth + 1); !st) return st;
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      std::string_view name = key;
      // The attribute mark is not part of the name: "-id" is checked as "id".
      if (name.size() > 1 && name[0] == '-') name.remove_prefix(1);
      if (key != "#text" && !IsValidName(name)) {
        return Fail("xml: invalid element or attribute name \"" + key + "\"",
                    ErrorKind::kInvalidArgument);
      }
      if (auto st = CheckNames(member, depth + 1); !st) return st;
    }
  }
  return {};
}

}  // namespace

MapResult XmlToMap(std::string_view document, Limits limits) {
  MapResult result;
  TokenReader reader(document, limits);
  Json map = Json::object();
  bool have_root = false;
  while (true) {
    auto token = reader.Next();
    if (!token) {
      result.status = std::unexpected(token.error());
      // Only a completely read root is returned beside an error; a failure inside the root leaves
      // the map empty.
      if (have_root) result.map = std::move(map);
      return result;
    }
    if (!*token) break;
    // ReadElement() consumes the root up to its end tag, so what is passed over here lies outside
    // it, such as comments and processing instructions.
    if ((*token)->kind != TokenKind::kStart) continue;
    if (have_root) {
      result.status =
          Fail("XML document has more than one root element", ErrorKind::kInvalidArgument);
      result.map = std::move(map);
      return result;
    }
    auto root = ReadElement(reader, **token);
    if (!root) {
      result.status = std::unexpected(root.error());
      return result;
    }
    map[(*token)->name.Qualified()] = std::move(*root);
    have_root = true;
  }
  if (!have_root) {
    result.status = Fail("XML document has no root element", ErrorKind::kInvalidArgument);
    return result;
  }
  result.map = std::move(map);
  return result;
}

Result<std::string> MapToXml(const Json& map) {
  if (!map.is_object()) return Fail("xml: not a map", ErrorKind::kInvalidArgument);
  if (auto st = CheckNames(map, 0); !st) return std::unexpected(st.error());
  std::string out;
  if (map.size() == 1) {
    auto first = map.begin();
    const std::string& key = first.key();
    const Json& value = first.value();
    // {"a":["x","y"]} becomes <doc><a>x</a><a>y</a></doc>, while a list of maps is written as <a>
    // elements side by side with no root around them.
    bool holds_non_map = false;
    if (value.is_array()) {
      for (const auto& item : value) holds_non_map = holds_non_map || !item.is_object();
    }
    // A lone attribute or text needs an element to sit in, so {"-id":"7"} falls through and gives
    // <doc id="7"/>.
    if (!holds_non_map && key != "#text" && key[0] != '-') {
      WriteElement(out, key, value);
      return out;
    }
  }
  WriteElement(out, "doc", map);
  return out;
}

}  // namespace orv::platform::xml
