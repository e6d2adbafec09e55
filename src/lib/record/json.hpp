#pragma once
// JSON encoding and decoding of records and the values inside them.
//
// Decoding follows the system's rules: member names match without regard to letter case
// (an exact match wins), unknown members are ignored, a member of the wrong type is refused
// (the other members are still applied and the first error is returned), null leaves a
// value as it is (lists, maps and optionals become empty).
// Encoding writes members in field order, map members in byte order, and escapes "<", ">"
// and "&".
//
// A type outside this file becomes encodable by specialising JsonCodec<T> with
//   static void Encode(std::string& out, const T&);
//   static Status Decode(const nlohmann::json&, T&, std::string_view where);
//   static bool IsEmpty(const T&);
// and optionally
//   static Json Tree(const T&);  // the tree its text parses to, built without the text
// (without it, ToJsonValue parses the value's text).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/record/json_text.hpp"
#include "lib/record/json_writer.hpp"
#include "lib/record/object_id.hpp"
#include "lib/record/record.hpp"
#include "lib/record/time.hpp"

namespace orv::record {

std::string JsonKindName(const Json& j);  // "string", "number", "object", ...
Error TypeError(const Json& got, std::string_view where, std::string_view want);
std::string ToLowerAscii(std::string_view s);

template <class T, class Enable = void>
struct JsonCodec;

template <class T>
concept HasJsonCodec = requires {
  JsonCodec<T>::Encode;
};

template <class T>
void EncodeValue(std::string& out, const T& v) {
  JsonCodec<T>::Encode(out, v);
}

Json ParseEncodedJson(std::string_view text);  // text this file's encoders wrote

// The tree that parsing a value's encoded text gives, member for member and number kind for
// number kind (a whole non-negative number is unsigned, a whole double an integer), built
// straight from the value where its codec knows how (json_tree.cpp).
template <class T>
Json TreeValue(const T& v) {
  if constexpr (requires { JsonCodec<T>::Tree(v); }) {
    return JsonCodec<T>::Tree(v);
  } else {
    std::string text;
    EncodeValue(text, v);
    return ParseEncodedJson(text);
  }
}
// Text as the encoder writes it and the parser reads it back: invalid UTF-8 bytes become
// U+FFFD, everything else stays.
std::string Utf8OrReplaced(std::string_view text);
Json JsonDoubleTree(double v);
Json JsonTreeOf(const Json& v);
Json JsonTreeOf(const nlohmann::ordered_json& v);
template <class T>
Status DecodeValue(const Json& j, T& v, std::string_view where) {
  return JsonCodec<T>::Decode(j, v, where);
}
template <class T>
bool IsEmptyValue(const T& v) {
  return JsonCodec<T>::IsEmpty(v);
}

// ---- scalars -------------------------------------------------------------------------

template <>
struct JsonCodec<bool> {
  static void Encode(std::string& out, bool v) {
    if (v)
      out.append("true", 4);
    else
      out.append("false", 5);
  }
  static Json Tree(bool v) { return Json(v); }
  static Status Decode(const Json& j, bool& v, std::string_view where) {
    if (j.is_null()) return {};
    if (!j.is_boolean()) return std::unexpected(TypeError(j, where, "bool"));
    v = j.get<bool>();
    return {};
  }
  static bool IsEmpty(bool v) { return !v; }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Encode(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>)
      AppendJsonInt(out, v);
    else
      AppendJsonUint(out, v);
  }
  static Json Tree(T v) {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) return Json(static_cast<std::int64_t>(v));
    }
    return Json(static_cast<std::uint64_t>(v));
  }
  static Status Decode(const Json& j, T& v, std::string_view where) {
    if (j.is_null()) return {};
    const char* want = std::is_signed_v<T> ? "int" : "uint";
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(TypeError(j, where, want));
      }
      v = static_cast<T>(u);
      return {};
    }
    if (j.is_number_integer()) {
      auto s = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (s < 0) return std::unexpected(TypeError(j, where, want));
      } else {
        if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) {
          return std::unexpected(TypeError(j, where, want));
        }
      }
      v = static_cast<T>(s);
      return {};
    }
    return std::unexpected(TypeError(j, where, want));
  }
  static bool IsEmpty(T v) { return v == 0; }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void Encode(std::string& out, T v) { AppendJsonDouble(out, static_cast<double>(v)); }
  static Json Tree(T v) { return JsonDoubleTree(static_cast<double>(v)); }
  static Status Decode(const Json& j, T& v, std::string_view where) {
    if (j.is_null()) return {};
    if (!j.is_number()) return std::unexpected(TypeError(j, where, "float64"));
    v = j.get<T>();
    return {};
  }
  static bool IsEmpty(T v) { return v == 0; }
};

template <>
struct JsonCodec<std::string> {
  static void Encode(std::string& out, const std::string& v) { AppendJsonString(out, v); }
  static Json Tree(const std::string& v) { return Json(Utf8OrReplaced(v)); }
  static Status Decode(const Json& j, std::string& v, std::string_view where) {
    if (j.is_null()) return {};
    if (!j.is_string()) return std::unexpected(TypeError(j, where, "string"));
    v = j.get_ref<const std::string&>();
    return {};
  }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
};

// Any JSON value, kept as it is.
template <>
struct JsonCodec<Json> {
  static void Encode(std::string& out, const Json& v);
  static Json Tree(const Json& v) { return JsonTreeOf(v); }
  static Status Decode(const Json& j, Json& v, std::string_view) {
    v = j;
    return {};
  }
  static bool IsEmpty(const Json& v) { return v.is_null() || (v.is_structured() && v.empty()); }
};

// A JSON value whose objects keep their members in the order they were added (written in
// that order, where Json writes them in byte order).
template <>
struct JsonCodec<nlohmann::ordered_json> {
  static void Encode(std::string& out, const nlohmann::ordered_json& v);
  static Json Tree(const nlohmann::ordered_json& v) { return JsonTreeOf(v); }
  // Out of line: the conversion between the two tree types is costly to compile.
  static Status Decode(const Json& j, nlohmann::ordered_json& v, std::string_view);
  static bool IsEmpty(const nlohmann::ordered_json& v) {
    return v.is_null() || (v.is_structured() && v.empty());
  }
};

template <>
struct JsonCodec<Time> {
  static void Encode(std::string& out, const Time& v) { AppendJsonString(out, v.Rfc3339Nano()); }
  static Json Tree(const Time& v) { return Json(v.Rfc3339Nano()); }
  static Status Decode(const Json& j, Time& v, std::string_view where);
  static bool IsEmpty(const Time&) { return false; }
};

template <>
struct JsonCodec<ObjectId> {
  static void Encode(std::string& out, const ObjectId& v) { AppendJsonString(out, v.Hex()); }
  static Json Tree(const ObjectId& v) { return Json(v.Hex()); }
  static Status Decode(const Json& j, ObjectId& v, std::string_view where);
  static bool IsEmpty(const ObjectId& v) { return !v.Valid(); }
};

// ---- containers ----------------------------------------------------------------------

template <class T>
struct JsonCodec<std::vector<T>> {
  static void Encode(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      EncodeValue(out, e);
    }
    out.push_back(']');
  }
  static Json Tree(const std::vector<T>& v) {
    Json list(Json::value_t::array);
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(v.size());
    for (const auto& e : v) items.push_back(TreeValue(e));
    return list;
  }
  static Status Decode(const Json& j, std::vector<T>& v, std::string_view where) {
    if (j.is_null()) {
      v.clear();
      return {};
    }
    if (!j.is_array()) return std::unexpected(TypeError(j, where, "array"));
    std::vector<T> fresh;
    fresh.reserve(j.size());
    Status first_error;
    for (const auto& e : j) {
      T item{};
      auto s = DecodeValue(e, item, where);
      if (!s && first_error) first_error = s;
      fresh.push_back(std::move(item));
    }
    v = std::move(fresh);
    return first_error;
  }
  static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static void Encode(std::string& out, const std::map<std::string, T>& v) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {  // std::map iterates in byte order
      if (!first) out.push_back(',');
      first = false;
      AppendJsonString(out, k);
      out.push_back(':');
      EncodeValue(out, e);
    }
    out.push_back('}');
  }
  static Json Tree(const std::map<std::string, T>& v) {
    Json object(Json::value_t::object);
    auto& members = object.get_ref<Json::object_t&>();
    // Keys that become equal once made valid UTF-8 keep the last value, as parsing does.
    for (const auto& [k, e] : v) members.insert_or_assign(Utf8OrReplaced(k), TreeValue(e));
    return object;
  }
  static Status Decode(const Json& j, std::map<std::string, T>& v, std::string_view where) {
    if (j.is_null()) {
      v.clear();
      return {};
    }
    if (!j.is_object()) return std::unexpected(TypeError(j, where, "object"));
    Status first_error;
    for (const auto& [k, e] : j.items()) {
      T item{};
      auto s = DecodeValue(e, item, where);
      if (s)
        v[k] = std::move(item);
      else if (first_error)
        first_error = s;
    }
    return first_error;
  }
  static bool IsEmpty(const std::map<std::string, T>& v) { return v.empty(); }
};

// Types of our own that are a string-keyed map with operations added (a permission map, a map
// with its own environment syntax) are encoded exactly as the map they are.
template <class T>
concept DerivedStringMap = !IsRecord<T> && requires {
  typename T::mapped_type;
}
&&std::is_base_of_v<std::map<std::string, typename T::mapped_type>, T> &&
    !std::is_same_v<T, std::map<std::string, typename T::mapped_type>>;

template <DerivedStringMap T>
struct JsonCodec<T> : JsonCodec<std::map<std::string, typename T::mapped_type>> {};

template <class T>
struct JsonCodec<std::optional<T>> {
  static void Encode(std::string& out, const std::optional<T>& v) {
    if (v)
      EncodeValue(out, *v);
    else
      out.append("null", 4);
  }
  static Json Tree(const std::optional<T>& v) { return v ? TreeValue(*v) : Json(); }
  static Status Decode(const Json& j, std::optional<T>& v, std::string_view where) {
    if (j.is_null()) {
      v.reset();
      return {};
    }
    T item = v ? *v : T{};
    auto s = DecodeValue(j, item, where);
    v = std::move(item);
    return s;
  }
  static bool IsEmpty(const std::optional<T>& v) { return !v.has_value(); }
};

// ---- records -------------------------------------------------------------------------

namespace detail {

template <class F>
bool FieldIsEmpty(const F& field, const typename F::Record& r) {
  return IsEmptyValue(field.Get(r));
}

// Each field's member name as written after another member, `,"name":`, made once per record
// type (the first member of an object leaves the comma out).
template <IsRecord T>
const std::array<std::string, FieldCount<T>()>& JsonMemberHeads() {
  static const auto heads = [] {
    std::array<std::string, FieldCount<T>()> made;
    std::size_t i = 0;
    ForEachField<T>([&](const auto& field) {
      std::string& head = made[i++];
      head.push_back(',');
      AppendJsonString(head, field.json);
      head.push_back(':');
    });
    return made;
  }();
  return heads;
}

// Each field's member name as the parser reads it back from JsonMemberHeads.
template <IsRecord T>
const std::array<std::string, FieldCount<T>()>& JsonMemberKeys() {
  static const auto keys = [] {
    std::array<std::string, FieldCount<T>()> made;
    std::size_t i = 0;
    ForEachField<T>([&](const auto& field) { made[i++] = Utf8OrReplaced(field.json); });
    return made;
  }();
  return keys;
}

template <class F, class Name, class Names, class OnMember>
void VisitJsonMember(const F& field, const Name& name, const typename F::Record& r,
                     const Names& names, OnMember& member);

// The members of a record's JSON object, in field order: `member(name, value, as_null)` for
// each one written (skipped and empty omit-empty fields are not; an inline record's members
// stand in the object), `name` being the field's entry in `names(std::type_identity<Rec>{})`
// for the record Rec the field is in.
template <IsRecord T, class Names, class OnMember>
void ForEachJsonMember(const T& r, const Names& names, OnMember& member) {
  const auto& of_record = names(std::type_identity<T>{});
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (VisitJsonMember(FieldAt<T, Is>(), of_record[Is], r, names, member), ...);
  }
  (std::make_index_sequence<FieldCount<T>()>{});
}

template <class F, class Name, class Names, class OnMember>
void VisitJsonMember(const F& field, const Name& name, const typename F::Record& r,
                     const Names& names, OnMember& member) {
  const auto& opts = field.options;
  if (opts.Has(kJsonSkip)) return;
  using M = typename F::Member;
  if constexpr (IsRecord<M>) {
    if (opts.Has(kInline)) {
      ForEachJsonMember(field.Get(r), names, member);
      return;
    }
  }
  const M& value = field.Get(r);
  bool empty = IsEmptyValue(value);
  if (opts.Has(kOmitEmpty) && empty) return;
  member(name, value, opts.Has(kNullWhenEmpty) && empty);
}

template <IsRecord T>
void EncodeMembers(std::string& out, bool& first, const T& r) {
  auto heads = []<class R>(std::type_identity<R>) -> const auto& { return JsonMemberHeads<R>(); };
  auto write = [&](std::string_view head, const auto& value, bool as_null) {
    out.append(first ? head.substr(1) : head);
    first = false;
    if (as_null)
      out.append("null", 4);
    else
      EncodeValue(out, value);
  };
  ForEachJsonMember(r, heads, write);
}

// The members EncodeMembers writes, put into `members` (a later one of the same name wins, as
// in parsing the text).
template <IsRecord T>
void TreeMembers(Json::object_t& members, const T& r) {
  auto keys = []<class R>(std::type_identity<R>) -> const auto& { return JsonMemberKeys<R>(); };
  auto put = [&](const std::string& key, const auto& value, bool as_null) {
    members.insert_or_assign(key, as_null ? Json() : TreeValue(value));
  };
  ForEachJsonMember(r, keys, put);
}

// Per-record lookup of a member name to a field's decoder.
template <IsRecord T>
struct DecodeTable {
  using Decoder = Status (*)(const Json&, T&);
  std::unordered_map<std::string_view, Decoder> exact;
  std::unordered_map<std::string, Decoder> folded;
  std::vector<Decoder> inlined;  // nested records whose members stand in this object

  static const DecodeTable& Get() {
    static const DecodeTable table = Build(std::make_index_sequence<FieldCount<T>()>{});
    return table;
  }

 private:
  template <std::size_t I>
  static Status DecodeField(const Json& j, T& r) {
    const auto& field = FieldAt<T, I>();
    return DecodeValue(j, field.Get(r), field.json);
  }
  template <std::size_t... I>
  static DecodeTable Build(std::index_sequence<I...>) {
    DecodeTable t;
    (t.Add(FieldAt<T, I>(), &DecodeField<I>), ...);
    return t;
  }
  template <class F>
  void Add(const F& field, Decoder d) {
    if (field.options.Has(kJsonSkip)) return;
    if (field.options.Has(kInline)) {
      inlined.push_back(d);
      return;
    }
    exact.emplace(field.json, d);
    folded.emplace(ToLowerAscii(field.json), d);
  }
};

}  // namespace detail

// A record whose JSON form holds more than its members (computed members, another order)
// writes it itself, usually through detail::EncodeMembers; decoding still follows the field
// list.
template <class T>
concept HasOwnJsonEncoding = requires(const T& r, std::string& out) {
  r.AppendJson(out);
};

// How a record is written and read as JSON: by its field list. A long record can have this
// compiled once instead of in every file that uses it (ORV_JSON_CODEC_ELSEWHERE below).
template <IsRecord T>
struct RecordJsonCodec {
  static void Encode(std::string& out, const T& r) {
    if constexpr (HasOwnJsonEncoding<T>) {
      r.AppendJson(out);
      return;
    }
    out.push_back('{');
    bool first = true;
    detail::EncodeMembers(out, first, r);
    out.push_back('}');
  }
  static Json Tree(const T& r) {
    if constexpr (HasOwnJsonEncoding<T>) {
      std::string text;
      r.AppendJson(text);
      return ParseEncodedJson(text);
    } else {
      Json object(Json::value_t::object);
      detail::TreeMembers(object.get_ref<Json::object_t&>(), r);
      return object;
    }
  }
  static Status Decode(const Json& j, T& r, std::string_view where) {
    if (j.is_null()) return {};
    if (!j.is_object()) return std::unexpected(TypeError(j, where, "object"));
    const auto& table = detail::DecodeTable<T>::Get();
    Status first_error;
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      typename detail::DecodeTable<T>::Decoder d = nullptr;
      if (auto e = table.exact.find(key); e != table.exact.end())
        d = e->second;
      else if (auto f = table.folded.find(ToLowerAscii(key)); f != table.folded.end())
        d = f->second;
      if (!d) continue;
      auto s = d(it.value(), r);
      if (!s && first_error) first_error = s;
    }
    for (auto d : table.inlined) {
      auto s = d(j, r);
      if (!s && first_error) first_error = s;
    }
    return first_error;
  }
  static bool IsEmpty(const T&) { return false; }
};

template <IsRecord T>
struct JsonCodec<T> : RecordJsonCodec<T> {};

// ---- entry points --------------------------------------------------------------------

// Compact JSON text of any encodable value.
template <class T>
std::string ToJson(const T& value) {
  std::string out;
  out.reserve(256);
  EncodeValue(out, value);
  return out;
}

// JSON text indented with `indent` per level (four blanks for files the system writes).
template <class T>
std::string ToIndentedJson(const T& value, std::string_view indent = "    ") {
  return IndentJson(ToJson(value), indent);
}

// The value as a JSON tree (for callers that edit or merge answers): the tree its text
// (ToJson) parses to.
template <class T>
Json ToJsonValue(const T& value) {
  return TreeValue(value);
}

// Decodes a JSON tree into an existing value: members present overwrite, others stay.
template <class T>
Status FromJsonValue(const Json& j, T& into) {
  return DecodeValue(j, into, "");
}

// Deeper nesting than any document of the system reaches. Text nested deeper is refused
// before it is parsed, so that nothing walking a parsed value (copies, encoders, the store)
// recurses without bound, and no tree is built only to be thrown away.
inline constexpr int kMaxJsonDepth = 200;

// Refuses text whose arrays and objects nest deeper than kMaxJsonDepth (ParseJson applies it;
// for callers with a parser of their own).
Status CheckJsonDepth(std::string_view text);

// Refuses text that holds more than `max_values` values (each array, object, member name,
// string, number and literal counts one), counted in one pass without parsing: a parsed value
// costs tens of bytes whatever its text's length ("[]," is three bytes), so a caller that
// builds a tree of outside text bounds its values as well as its bytes and depth.
Status CheckJsonValueCount(std::string_view text, std::size_t max_values);

// Parses text and decodes it into an existing value. A text that is not JSON changes
// nothing and gives the parser's error.
Result<Json> ParseJson(std::string_view text);

template <class T>
Status FromJson(std::string_view text, T& into) {
  auto j = ParseJson(text);
  if (!j) return std::unexpected(j.error());
  return FromJsonValue(*j, into);
}

template <class T>
Result<T> DecodeJson(std::string_view text) {
  T value{};
  auto s = FromJson(text, value);
  if (!s) return std::unexpected(s.error());
  return value;
}

}  // namespace orv::record

// A long record's JSON codec compiled once: ORV_JSON_CODEC_ELSEWHERE(ns::Type) in its header, at
// global scope after its ORV_RECORD and before any use; ORV_JSON_CODEC_HERE(ns::Type) in one
// source file.
#define ORV_JSON_CODEC_ELSEWHERE(Type)                                                          \
  template <>                                                                                   \
  struct orv::record::JsonCodec<Type> {                                                         \
    static void Encode(std::string& out, const Type& r);                                        \
    static ::orv::record::Json Tree(const Type& r);                                             \
    static ::orv::Status Decode(const ::orv::record::Json& j, Type& r, std::string_view where); \
    static bool IsEmpty(const Type&) { return false; }                                          \
  };
#define ORV_JSON_CODEC_HERE(Type)                                              \
  void orv::record::JsonCodec<Type>::Encode(std::string& out, const Type& r) { \
    RecordJsonCodec<Type>::Encode(out, r);                                     \
  }                                                                            \
  ::orv::record::Json orv::record::JsonCodec<Type>::Tree(const Type& r) {      \
    return RecordJsonCodec<Type>::Tree(r);                                     \
  }                                                                            \
  ::orv::Status orv::record::JsonCodec<Type>::Decode(const Json& j, Type& r,   \
                                                     std::string_view where) { \
    return RecordJsonCodec<Type>::Decode(j, r, where);                         \
  }
