/*
 * Turns JSON text into store values in two stages: the text is checked for depth and parsed into
 * an ordered tree, then Convert walks that tree recursively. An object whose single member has one
 * of the known "$" names goes to Extended instead of becoming a document. The first error met ends
 * the walk and is returned, so no partial value comes out. DocumentFromJson runs the same path and
 * then insists on an object at the top.
 */
#include "platform/docstore/json.hpp"

#include <nlohmann/json.hpp>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "lib/record/time.hpp"

namespace orv::platform::docstore {

namespace {

using Json = nlohmann::ordered_json;

Result<Value> Convert(const Json& j);

// Reads only the first member, so j must be a non-empty object; Convert calls it after IsExtended
// has confirmed there is exactly one.
Result<Value> Extended(const Json& j) {
  const auto& key = j.begin().key();
  const Json& v = j.begin().value();
  if (key == "$oid" && v.is_string()) {
    auto id = ObjectId::FromHex(v.get<std::string>());
    if (!id) return Fail("invalid $oid: " + v.get<std::string>(), ErrorKind::kInvalidArgument);
    return Value(*id);
  }
  if (key == "$date") {
    if (v.is_number_integer()) return Value(DateTime{v.get<std::int64_t>()});
    if (v.is_string()) {
      auto t = record::Time::Parse(v.get<std::string>());
      if (!t) return Fail("invalid $date: " + v.get<std::string>(), ErrorKind::kInvalidArgument);
      return Value(DateTime{t->UnixMillis()});
    }
    if (v.is_object() && v.contains("$numberLong") && v["$numberLong"].is_string()) {
      return Value(DateTime{std::stoll(v["$numberLong"].get<std::string>())});
    }
    return Fail("invalid $date", ErrorKind::kInvalidArgument);
  }
  if (key == "$numberLong" && v.is_string()) {
    // stoll throws on text without a leading number and on values beyond 64 bits; both become an
    // ordinary error here.
    try {
      return Value(static_cast<std::int64_t>(std::stoll(v.get<std::string>())));
    } catch (...) {
      return Fail("invalid $numberLong", ErrorKind::kInvalidArgument);
    }
  }
  if (key == "$regularExpression" && v.is_object() && v.contains("pattern")) {
    return Value(Regex{v["pattern"].get<std::string>(), v.value("options", std::string())});
  }
  if (key == "$binary" && v.is_object() && v.contains("base64")) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in = v["base64"].get<std::string>(), out;
    unsigned buf = 0;
    int bits = 0;
    // Each character adds 6 bits and a byte leaves once 8 are waiting. "TQ==" gives 19 and 16, so
    // buf is 1232 with 12 bits; 1232 >> 4 is 77, the byte "M", and the 4 bits left at "=" are
    // dropped.
    for (char c : in) {
      if (c == '=') break;
      auto pos = kAlphabet.find(c);
      if (pos == std::string::npos) return Fail("invalid $binary", ErrorKind::kInvalidArgument);
      buf = (buf << 6) | static_cast<unsigned>(pos);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((buf >> bits) & 0xFF));
      }
    }
    int sub = std::stoi(v.value("subType", std::string("00")), nullptr, 16);
    return Value(Binary{static_cast<std::uint8_t>(sub), std::move(out)});
  }
  return Value();  // not an extended form
}

// The size test keeps an object with further members an ordinary document, even if one of them is
// named "$oid".
bool IsExtended(const Json& j) {
  if (!j.is_object() || j.size() != 1) return false;
  const auto& k = j.begin().key();
  return k == "$oid" || k == "$date" || k == "$numberLong" || k == "$regularExpression" ||
         k == "$binary";
}

Result<Value> Convert(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return Value();
    case Json::value_t::boolean:
      return Value(j.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return WholeNumberValue(j);
    case Json::value_t::number_float:
      return Value(j.get<double>());
    case Json::value_t::string:
      return Value(j.get<std::string>());
    case Json::value_t::array: {
      Array out;
      for (const auto& e : j) {
        auto v = Convert(e);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    case Json::value_t::object: {
      if (IsExtended(j)) return Extended(j);
      Document out;
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = Convert(it.value());
        if (!v) return v;
        out.Append(it.key(), std::move(*v));
      }
      return Value(std::move(out));
    }
    default:
      return Fail("unsupported JSON value", ErrorKind::kInvalidArgument);
  }
}

}  // namespace

Result<Value> ValueFromJson(std::string_view text) {
  // Has to come before parsing and Convert, which goes one call deeper for each nested array or
  // object.
  if (auto depth = record::CheckJsonDepth(text); !depth) {
    return Fail(depth.error().message, ErrorKind::kInvalidArgument);
  }
  Json j = record::ParseJsonOrDiscarded<Json>(text);
  if (j.is_discarded()) return Fail("invalid JSON text", ErrorKind::kInvalidArgument);
  return Convert(j);
}

Result<Document> DocumentFromJson(std::string_view text) {
  auto v = ValueFromJson(text);
  if (!v) return std::unexpected(v.error());
  if (!v->IsDocument()) return Fail("JSON text is not an object", ErrorKind::kInvalidArgument);
  return std::move(v->AsDocument());
}

}  // namespace orv::platform::docstore
