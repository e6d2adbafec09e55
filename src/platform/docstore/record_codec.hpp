#pragma once
// The BSON half of the record codec: the field list that ORV_RECORD gives a record also
// gives its stored form, a Document (and through it BSON bytes).
//
//   Document doc = ToDocument(org);          // stored names: Field::BsonName()
//   auto org = FromDocument<Organisation>(doc);
//
// Rules: members in field order; kBsonSkip fields are not stored; kBsonOmitEmpty fields are
// left out when empty (a zero Time counts as empty); kInline records store their members in
// the enclosing document. An unset ObjectId named "_id" is left out, so that the store gives
// the document a new id; elsewhere it is stored as null. Times are stored as dates
// (milliseconds, UTC); ints of up to 32 bits as int32, wider ones as int64 (a uint64 past the
// int64 range as the int64 of the same bits). Nullable lists and maps store null when never
// set; durations are int64 nanoseconds; raw JSON is binary (subtype 0) holding the text, null
// when empty. Decoding matches
// stored names exactly, ignores unknown members, accepts any number that fits an integer
// field exactly, and refuses other type mismatches naming the member (the other members are
// still applied and the first error is returned).
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/errors/error.hpp"
#include "lib/record/duration.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/raw_json.hpp"
#include "lib/record/record.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

Error BsonTypeError(const Value& got, std::string_view where, std::string_view want);
// nlohmann values kept as they are (maps in key order), and back.
Value JsonToValue(const record::Json& j);
record::Json ValueToJson(const Value& v);

template <class T, class Enable = void>
struct BsonCodec;

template <class T>
Value EncodeBsonValue(const T& v) {
  return BsonCodec<T>::Encode(v);
}
template <class T>
Status DecodeBsonValue(const Value& v, T& into, std::string_view where) {
  return BsonCodec<T>::Decode(v, into, where);
}

template <>
struct BsonCodec<bool> {
  static Value Encode(bool v) { return Value(v); }
  static Status Decode(const Value& v, bool& into, std::string_view where) {
    if (v.IsNull()) return Ok();
    if (v.type() != Type::kBool) return std::unexpected(BsonTypeError(v, where, "bool"));
    into = v.AsBool();
    return Ok();
  }
};

template <class T>
struct BsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Value Encode(T v) {
    if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>)) {
      return Value(static_cast<std::int32_t>(v));
    } else {
      return Value(static_cast<std::int64_t>(v));
    }
  }
  static Status Decode(const Value& v, T& into, std::string_view where) {
    if (v.IsNull()) return Ok();
    if (!v.IsNumber()) return std::unexpected(BsonTypeError(v, where, "int"));
    if (v.type() == Type::kDouble) {
      double d = v.AsDoubleExact();
      if (std::trunc(d) != d || d < static_cast<double>(std::numeric_limits<T>::min()) ||
          d > static_cast<double>(std::numeric_limits<T>::max())) {
        return std::unexpected(BsonTypeError(v, where, "int"));
      }
      into = static_cast<T>(d);
      return Ok();
    }
    std::int64_t n = v.AsInteger();
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      // Stored as the int64 of the same bits: values past the int64 range read back whole.
      if (v.type() == Type::kInt64) {
        into = static_cast<std::uint64_t>(n);
        return Ok();
      }
    }
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
        return std::unexpected(BsonTypeError(v, where, "uint"));
      }
    } else {
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
        return std::unexpected(BsonTypeError(v, where, "int"));
      }
    }
    into = static_cast<T>(n);
    return Ok();
  }
};

template <class T>
struct BsonCodec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Value Encode(T v) { return Value(static_cast<double>(v)); }
  static Status Decode(const Value& v, T& into, std::string_view where) {
    if (v.IsNull()) return Ok();
    if (!v.IsNumber()) return std::unexpected(BsonTypeError(v, where, "float64"));
    into = static_cast<T>(v.AsDouble());
    return Ok();
  }
};

template <>
struct BsonCodec<std::string> {
  static constexpr bool kReadsInPlace = true;  // record_bson.hpp reads it without a Value
  static Value Encode(const std::string& v) { return Value(v); }
  static Status Decode(const Value& v, std::string& into, std::string_view where) {
    if (v.IsNull()) return Ok();
    if (!v.IsString()) return std::unexpected(BsonTypeError(v, where, "string"));
    into = v.AsString();
    return Ok();
  }
};

template <>
struct BsonCodec<record::Time> {
  static Value Encode(const record::Time& t) { return Value(DateTime{t.UnixMillis()}); }
  static Status Decode(const Value& v, record::Time& into, std::string_view where);
};

template <>
struct BsonCodec<record::ObjectId> {
  static Value Encode(const record::ObjectId& id) { return id.Valid() ? Value(id) : Value(); }
  static Status Decode(const Value& v, record::ObjectId& into, std::string_view where);
};

template <>
struct BsonCodec<record::Json> {
  static Value Encode(const record::Json& j) { return JsonToValue(j); }
  static Status Decode(const Value& v, record::Json& into, std::string_view) {
    into = ValueToJson(v);
    return Ok();
  }
};

template <class T>
struct BsonCodec<std::vector<T>> {
  static constexpr bool kReadsInPlace = true;  // record_bson.hpp reads it without a Value
  static Value Encode(const std::vector<T>& v) {
    Array out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(EncodeBsonValue(e));
    return Value(std::move(out));
  }
  static Status Decode(const Value& v, std::vector<T>& into, std::string_view where) {
    if (v.IsNull()) {
      into.clear();
      return Ok();
    }
    if (!v.IsArray()) return std::unexpected(BsonTypeError(v, where, "array"));
    std::vector<T> fresh;
    fresh.reserve(v.AsArray().size());
    Status first;
    for (const auto& e : v.AsArray()) {
      T item{};
      auto s = DecodeBsonValue(e, item, where);
      if (!s && first) first = s;
      fresh.push_back(std::move(item));
    }
    into = std::move(fresh);
    return first;
  }
};

template <class T>
struct BsonCodec<std::map<std::string, T>> {
  static constexpr bool kReadsInPlace = true;  // record_bson.hpp reads it without a Value
  static Value Encode(const std::map<std::string, T>& m) {
    Document out;
    out.reserve(m.size());
    for (const auto& [k, e] : m) out.Append(k, EncodeBsonValue(e));
    return Value(std::move(out));
  }
  static Status Decode(const Value& v, std::map<std::string, T>& into, std::string_view where) {
    if (v.IsNull()) {
      into.clear();
      return Ok();
    }
    if (!v.IsDocument()) return std::unexpected(BsonTypeError(v, where, "map"));
    Status first;
    for (const auto& f : v.AsDocument()) {
      T item{};
      auto s = DecodeBsonValue(f.value, item, where);
      if (s)
        into[f.key] = std::move(item);
      else if (first)
        first = s;
    }
    return first;
  }
};

template <class T>
struct BsonCodec<std::optional<T>> {
  static constexpr bool kReadsInPlace = true;  // record_bson.hpp reads it without a Value
  static Value Encode(const std::optional<T>& v) { return v ? EncodeBsonValue(*v) : Value(); }
  static Status Decode(const Value& v, std::optional<T>& into, std::string_view where) {
    if (v.IsNull()) {
      into.reset();
      return Ok();
    }
    T item = into ? *into : T{};
    auto s = DecodeBsonValue(v, item, where);
    into = std::move(item);
    return s;
  }
};

namespace detail {

template <class T>
bool BsonEmpty(const T& v) {
  if constexpr (std::is_same_v<T, record::Time>) {
    return v.IsZero();
  } else {
    return record::IsEmptyValue(v);
  }
}

// The stored fields of T in field order: `inline_record(field)` for a record stored by its own
// members in its place, `member(field)` for every other one; fields not stored are left out.
template <record::IsRecord T, class Inline, class Member>
void ForEachStoredField(Inline&& inline_record, Member&& member) {
  record::ForEachField<T>([&](const auto& field) {
    const auto& opts = field.options;
    if (opts.Has(record::kBsonSkip)) return;
    using M = typename std::remove_cvref_t<decltype(field)>::Member;
    if constexpr (record::IsRecord<M>) {
      if (opts.Has(record::kInline) || opts.Has(record::kBsonInline)) {
        inline_record(field);
        return;
      }
    }
    member(field);
  });
}

template <record::IsRecord T>
void AppendMembers(Document& out, const T& r) {
  ForEachStoredField<T>([&](const auto& field) { AppendMembers(out, field.Get(r)); },
                        [&](const auto& field) {
                          using M = typename std::remove_cvref_t<decltype(field)>::Member;
                          const M& value = field.Get(r);
                          if (field.options.Has(record::kBsonOmitEmpty) && BsonEmpty(value)) {
                            return;
                          }
                          if constexpr (std::is_same_v<M, record::ObjectId>) {
                            if (field.BsonName() == "_id" && !value.Valid()) return;
                          }
                          out.Append(std::string(field.BsonName()), EncodeBsonValue(value));
                        });
}

template <record::IsRecord T>
Status DecodeMembers(const Document& doc, T& r) {
  Status first;
  ForEachStoredField<T>(
      [&](const auto& field) {
        auto s = DecodeMembers(doc, field.Get(r));
        if (!s && first) first = s;
      },
      [&](const auto& field) {
        const Value* v = doc.Get(field.BsonName());
        if (!v) return;
        auto s = DecodeBsonValue(*v, field.Get(r), field.BsonName());
        if (!s && first) first = s;
      });
  return first;
}

template <record::IsRecord T>
void AppendMemberNames(Document& out) {
  ForEachStoredField<T>(
      [&](const auto& field) {
        AppendMemberNames<typename std::remove_cvref_t<decltype(field)>::Member>(out);
      },
      [&](const auto& field) { out.Append(std::string(field.BsonName()), 1); });
}

}  // namespace detail

template <record::IsRecord T>
struct BsonCodec<T> {
  static constexpr bool kReadsInPlace = true;  // record_bson.hpp reads it without a Value
  static Value Encode(const T& r) {
    Document out;
    detail::AppendMembers(out, r);
    return Value(std::move(out));
  }
  static Status Decode(const Value& v, T& r, std::string_view where) {
    if (v.IsNull()) return Ok();
    if (!v.IsDocument()) return std::unexpected(BsonTypeError(v, where, "object"));
    return detail::DecodeMembers(v.AsDocument(), r);
  }
};

// ---- entry points --------------------------------------------------------------------

template <record::IsRecord T>
Document ToDocument(const T& r) {
  Document out;
  detail::AppendMembers(out, r);
  return out;
}

// Decodes into an existing record: members present overwrite, others stay.
template <record::IsRecord T>
Status FromDocument(const Document& doc, T& into) {
  return detail::DecodeMembers(doc, into);
}

// The inclusion projection of the members T is stored with (a nested record as one member,
// an inline one by its own members): a read with it holds all that FromDocument<T> reads.
template <record::IsRecord T>
Document StoredMembersOf() {
  Document out;
  detail::AppendMemberNames<T>(out);
  return out;
}

template <record::IsRecord T>
Result<T> FromDocument(const Document& doc) {
  T r{};
  auto s = FromDocument(doc, r);
  if (!s) return std::unexpected(s.error());
  return r;
}

}  // namespace orv::platform::docstore

// ---- nullable containers, durations, raw JSON ----------------------------------------

namespace orv::platform::docstore {

template <class T>
struct BsonCodec<record::NullableList<T>> {
  static constexpr bool kReadsInPlace = true;  // record_bson.hpp reads it without a Value
  static Value Encode(const record::NullableList<T>& v) {
    return v.IsNull() ? Value() : BsonCodec<std::vector<T>>::Encode(v);
  }
  static Status Decode(const Value& v, record::NullableList<T>& into, std::string_view where) {
    if (v.IsNull()) {
      into.SetNull();
      return Ok();
    }
    auto s = BsonCodec<std::vector<T>>::Decode(v, into, where);
    if (v.IsArray()) into.MarkSet();
    return s;
  }
};

template <class T>
struct BsonCodec<record::NullableMap<T>> {
  static constexpr bool kReadsInPlace = true;  // record_bson.hpp reads it without a Value
  static Value Encode(const record::NullableMap<T>& m) {
    return m.IsNull() ? Value() : BsonCodec<std::map<std::string, T>>::Encode(m);
  }
  static Status Decode(const Value& v, record::NullableMap<T>& into, std::string_view where) {
    if (v.IsNull()) {
      into.SetNull();
      return Ok();
    }
    auto s = BsonCodec<std::map<std::string, T>>::Decode(v, into, where);
    if (v.IsDocument()) into.MarkSet();
    return s;
  }
};

template <>
struct BsonCodec<std::chrono::nanoseconds> {
  static Value Encode(std::chrono::nanoseconds v) { return Value(std::int64_t{v.count()}); }
  static Status Decode(const Value& v, std::chrono::nanoseconds& into, std::string_view where) {
    std::int64_t count = into.count();
    auto s = BsonCodec<std::int64_t>::Decode(v, count, where);
    if (s) into = std::chrono::nanoseconds(count);
    return s;
  }
};

template <>
struct BsonCodec<record::RawJson> {
  static Value Encode(const record::RawJson& v) {
    return v.text.empty() ? Value() : Value(Binary{0, v.text});
  }
  static Status Decode(const Value& v, record::RawJson& into, std::string_view where);
};

}  // namespace orv::platform::docstore
