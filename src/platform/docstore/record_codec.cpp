/*
 * Turns stored Values into times, object ids and raw JSON text, converts free-form JSON to Values
 * and back, and builds the type error that the codecs share. The codec templates call these
 * functions for single members, and the in-place reader reaches them too once it has made a Value,
 * so both readers give the same conversions and messages. The functions keep no state between
 * calls. The two JSON conversions recurse through arrays and objects.
 */
#include "platform/docstore/record_codec.hpp"

#include "platform/docstore/json.hpp"

namespace orv::platform::docstore {

// With `where` "port" and `want` "uint" the message ends "into field port of type uint"; with an
// empty `where` it ends "into uint".
Error BsonTypeError(const Value& got, std::string_view where, std::string_view want) {
  std::string msg = "bson: cannot decode " + std::string(TypeName(got.type())) + " into ";
  if (!where.empty()) msg += "field " + std::string(where) + " of type ";
  msg += std::string(want);
  return Error(std::move(msg), ErrorKind::kInvalidArgument);
}

// Null leaves the time as it was, whereas the ObjectId and RawJson decoders below reset their
// target on null.
Status BsonCodec<record::Time>::Decode(const Value& v, record::Time& into, std::string_view where) {
  if (v.IsNull()) return Ok();
  if (v.type() != Type::kDateTime) return std::unexpected(BsonTypeError(v, where, "time"));
  into = record::Time::FromUnixMillis(v.AsDateTime().millis);
  return Ok();
}

Status BsonCodec<record::ObjectId>::Decode(const Value& v, record::ObjectId& into,
                                           std::string_view where) {
  if (v.IsNull()) {
    into = record::ObjectId();
    return Ok();
  }
  if (v.type() == Type::kObjectId) {
    into = v.AsObjectId();
    return Ok();
  }
  // Ids written by hand as hex text are read too.
  if (v.IsString()) {
    // Empty text counts as an unset id and is handled before the hex parse. Text such as "not hex"
    // falls through to the type error and leaves `into` unchanged.
    if (v.AsString().empty()) {
      into = record::ObjectId();
      return Ok();
    }
    if (auto id = record::ObjectId::FromHex(v.AsString())) {
      into = *id;
      return Ok();
    }
  }
  return std::unexpected(BsonTypeError(v, where, "ObjectId"));
}

// Null reads back as empty text because Encode stores empty text as null. The binary's data is
// copied without being parsed as JSON.
Status BsonCodec<record::RawJson>::Decode(const Value& v, record::RawJson& into,
                                          std::string_view where) {
  if (v.IsNull()) {
    into.text.clear();
    return Ok();
  }
  if (v.type() != Type::kBinary) return std::unexpected(BsonTypeError(v, where, "raw JSON"));
  into.text = v.AsBinary().data;
  return Ok();
}

Value JsonToValue(const record::Json& j) {
  using J = record::Json;
  switch (j.type()) {
    case J::value_t::boolean:
      return Value(j.get<bool>());
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return WholeNumberValue(j);
    case J::value_t::number_float:
      return Value(j.get<double>());
    case J::value_t::string:
      return Value(j.get<std::string>());
    case J::value_t::array: {
      Array out;
      for (const auto& e : j) out.push_back(JsonToValue(e));
      return Value(std::move(out));
    }
    case J::value_t::object: {
      Document out;
      for (auto it = j.begin(); it != j.end(); ++it) out.Append(it.key(), JsonToValue(it.value()));
      return Value(std::move(out));
    }
    // Takes JSON null, and also the library's binary and discarded kinds, which become null as
    // well.
    default:
      return Value();
  }
}

// Not an exact inverse of JsonToValue: ids, dates, binaries and regexes become JSON strings, so
// storing the result again writes strings in their place.
record::Json ValueToJson(const Value& v) {
  using J = record::Json;
  switch (v.type()) {
    case Type::kNull:
      return J();
    case Type::kBool:
      return J(v.AsBool());
    case Type::kInt32:
      return J(v.AsInt32());
    case Type::kInt64:
      return J(v.AsInt64());
    case Type::kDouble:
      return J(v.AsDoubleExact());
    case Type::kString:
      return J(v.AsString());
    case Type::kDocument: {
      // Starting from an explicit object keeps an empty document as {}; a default J would be null.
      // The array case does the same.
      J out = J::object();
      // Assignment by key lets the last duplicate win: members a: 1 and a: 2 give {"a": 2}, while
      // Document::Get finds the first.
      for (const auto& f : v.AsDocument()) out[f.key] = ValueToJson(f.value);
      return out;
    }
    case Type::kArray: {
      J out = J::array();
      for (const auto& e : v.AsArray()) out.push_back(ValueToJson(e));
      return out;
    }
    case Type::kObjectId:
      return J(v.AsObjectId().Hex());
    case Type::kDateTime:
      return J(record::Time::FromUnixMillis(v.AsDateTime().millis).Rfc3339Nano());
    case Type::kBinary:
      return J(v.AsBinary().data);
    case Type::kRegex:
      return J(v.AsRegex().pattern);
  }
  // The switch has no default, so a compiler that checks enum switches can point out a Type left
  // unhandled; at run time such a value would become null.
  return J();
}

}  // namespace orv::platform::docstore
