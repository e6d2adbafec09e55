/*
 * Writes both JSON tree types as compact text, decodes times and object ids, words the type errors
 * and scans raw text for limits. Encoding goes through EncodeTree, which calls itself for nested
 * values and appends to the caller's string. The time and object id decoders assign their target
 * only once the value has parsed, so a failure leaves it unchanged. The two checks read bytes and
 * build no tree, so they can run ahead of a parser.
 */
#include "lib/record/json.hpp"

namespace orv::record {

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string JsonKindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_float:
      // Only floats show their value: 1.5 read into an int field reports "number 1.5", while an
      // integer out of range reports just "number".
      return "number " + DumpJson(j);
    default:
      return "number";
  }
}

// With where "age" and want "int", a string gives "json: cannot unmarshal string into field age of
// type int"; an empty where, as FromJsonValue passes, leaves the field name out.
Error TypeError(const Json& got, std::string_view where, std::string_view want) {
  std::string msg = "json: cannot unmarshal " + JsonKindName(got) + " into ";
  if (!where.empty())
    msg += "field " + std::string(where) + " of type ";
  else
    msg += "value of type ";
  msg += want;
  return Error(std::move(msg), ErrorKind::kInvalidArgument);
}

namespace {

// Both JSON value types, members in the value's own order.
template <class J>
void EncodeTree(std::string& out, const J& v) {
  switch (v.type()) {
    case J::value_t::null:
    // Neither a discarded value nor the binary kind below has a JSON text form; null keeps the
    // surrounding text valid.
    case J::value_t::discarded:
      out += "null";
      break;
    case J::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case J::value_t::number_integer:
      AppendJsonInt(out, v.template get<std::int64_t>());
      break;
    case J::value_t::number_unsigned:
      AppendJsonUint(out, v.template get<std::uint64_t>());
      break;
    case J::value_t::number_float:
      AppendJsonDouble(out, v.template get<double>());
      break;
    case J::value_t::string:
      AppendJsonString(out, v.template get_ref<const std::string&>());
      break;
    case J::value_t::binary:
      out += "null";
      break;
    case J::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        EncodeTree(out, e);
      }
      out.push_back(']');
      break;
    }
    case J::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, it.key());
        out.push_back(':');
        EncodeTree(out, it.value());
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

// nlohmann::json keeps members sorted by key bytes.
void JsonCodec<Json>::Encode(std::string& out, const Json& v) { EncodeTree(out, v); }

void JsonCodec<nlohmann::ordered_json>::Encode(std::string& out, const nlohmann::ordered_json& v) {
  EncodeTree(out, v);
}

// The members of j are already sorted by key, so v takes that order and not the order of the
// source text. Null is stored as null here instead of leaving v alone.
Status JsonCodec<nlohmann::ordered_json>::Decode(const Json& j, nlohmann::ordered_json& v,
                                                 std::string_view) {
  v = nlohmann::ordered_json(j);
  return {};
}

Status JsonCodec<Time>::Decode(const Json& j, Time& v, std::string_view where) {
  if (j.is_null()) return {};
  if (!j.is_string()) return std::unexpected(TypeError(j, where, "time"));
  auto t = Time::Parse(j.get_ref<const std::string&>());
  if (!t) {
    return Fail("parsing time \"" + j.get<std::string>() + "\" as RFC 3339 failed",
                ErrorKind::kInvalidArgument);
  }
  v = *t;
  return {};
}

Status JsonCodec<ObjectId>::Decode(const Json& j, ObjectId& v, std::string_view where) {
  if (j.is_null()) return {};
  const Json* text = &j;
  // Accepts both a plain hex string and an object holding it under "$oid". The contains test must
  // come first, since operator[] on a const object requires the key to exist.
  if (j.is_object() && j.contains("$oid")) text = &j["$oid"];
  if (!text->is_string()) return std::unexpected(TypeError(j, where, "ObjectId"));
  const auto& s = text->get_ref<const std::string&>();
  // An empty string resets v to a default id, whereas null keeps the old one.
  if (s.empty()) {
    v = ObjectId();
    return {};
  }
  auto id = ObjectId::FromHex(s);
  if (!id) return Fail("invalid ObjectId in JSON: \"" + s + "\"", ErrorKind::kInvalidArgument);
  v = *id;
  return {};
}

Status CheckJsonDepth(std::string_view text) {
  // Brackets inside strings do not count; the text's other faults are the parser's to find.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly kMaxJsonDepth levels pass; one more opening bracket is refused.
      if (++depth > kMaxJsonDepth) {
        return Fail("JSON text nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                    ErrorKind::kInvalidArgument);
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return Ok();
}

// Counts a value where it starts: {"a":[12,true]} gives object, name, array, number and literal,
// so 5. Here in_token keeps the later characters of 12 and true from counting again. Exactly
// max_values values pass.
Status CheckJsonValueCount(std::string_view text, std::size_t max_values) {
  std::size_t values = 0;
  bool in_token = false;  // inside a number or a literal
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool starts_value = false;
    if (c == '"') {
      starts_value = true;
      // Moves i to the closing quote, so brackets and commas inside the string are not seen; an
      // unterminated string counts once and ends the scan.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      in_token = false;
    } else if (c == '[' || c == '{') {
      starts_value = true;
      in_token = false;
    } else if (c == ',' || c == ':' || c == ']' || c == '}' || c == ' ' || c == '\t' ||
               c == '\n' || c == '\r') {
      in_token = false;
    } else if (!in_token) {
      starts_value = true;
      in_token = true;
    }
    if (starts_value && ++values > max_values) {
      return Fail("JSON text holds more than " + std::to_string(max_values) + " values",
                  ErrorKind::kInvalidArgument);
    }
  }
  return Ok();
}

Json ParseEncodedJson(std::string_view text) { return ParseJsonOrThrow(text); }

Result<Json> ParseJson(std::string_view text) {
  Json j = ParseJsonOrDiscarded(text);
  if (!j.is_discarded()) return j;
  // A discarded result carries no reason, so the text is scanned again to tell nesting that is too
  // deep from bad syntax.
  if (auto depth = CheckJsonDepth(text); !depth) return std::unexpected(depth.error());
  return Fail("invalid character in JSON text", ErrorKind::kInvalidArgument);
}

}  // namespace orv::record
