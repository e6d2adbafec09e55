#pragma once
// The registry of record types that may travel on the RPC link, and the conversion of C++
// values to and from the codec's Value.
//
//   RegisterType<apidef::InboundData>("InboundData");       // once, before use
//   Value v = ToValue(data);                                // a record named "InboundData"
//   apidef::InboundData back;
//   auto ok = FromValue(v, back);                          // fields matched by name
//
// Records are converted through their ORV_RECORD field list, keyed by the C++ member names
// (which are the names the peer uses). A record whose type is not registered has no name and
// is refused by the encoder; one received under a name not registered is refused by the
// decoder. Decoding into a record leaves members absent from the value as they were and
// refuses a member of the wrong kind.
#include <cstdint>
#include <limits>
#include <map>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "gatewaylib/rpc/value.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::rpc {

class TypeRegistry {
 public:
  static TypeRegistry& Global();

  // A name already taken by another type is refused; the same pair again is accepted.
  Status Register(std::type_index type, const std::string& name);
  bool Known(std::string_view name) const;
  // Empty when the type is not registered.
  std::string NameOf(std::type_index type) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::string> names_;
  std::map<std::string, std::type_index, std::less<>> types_;
};

template <record::IsRecord T>
Status RegisterType(const std::string& name) {
  return TypeRegistry::Global().Register(std::type_index(typeid(T)), name);
}

template <class T>
inline constexpr bool kIsList = false;
template <class T, class A>
inline constexpr bool kIsList<std::vector<T, A>> = true;
template <class T>
inline constexpr bool kIsList<record::NullableList<T>> = true;

template <class T>
Value ToValue(const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value(v);
  } else if constexpr (kIsList<T>) {
    if constexpr (requires { v.IsNull(); }) {
      if (v.IsNull()) return Value();
    }
    ValueList list;
    list.reserve(v.size());
    for (const auto& e : v) list.push_back(ToValue(e));
    return Value(std::move(list));
  } else {
    static_assert(record::IsRecord<T>, "no RPC form for this type");
    auto r = std::make_shared<RecordValue>();
    r->type_name = TypeRegistry::Global().NameOf(std::type_index(typeid(T)));
    record::ForEachField<T>([&](const auto& field) {
      r->fields.emplace_back(std::string(field.name), ToValue(field.Get(v)));
    });
    return Value(std::move(r));
  }
}

Error WrongKind(const Value& got, std::string_view want, std::string_view where);

template <class T>
Status FromValue(const Value& value, T& out, std::string_view where = "value") {
  if constexpr (std::is_same_v<T, Value>) {
    out = value;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (auto* b = std::get_if<bool>(&value.v)) {
      out = *b;
      return {};
    }
    return std::unexpected(WrongKind(value, "bool", where));
  } else if constexpr (std::is_integral_v<T>) {
    if (auto* i = std::get_if<std::int64_t>(&value.v)) {
      if (std::is_unsigned_v<T>
              ? *i >= 0 && static_cast<std::uint64_t>(*i) <= std::numeric_limits<T>::max()
              : *i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                    *i <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(*i);
        return {};
      }
    } else if (auto* u = std::get_if<std::uint64_t>(&value.v)) {
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(*u);
        return {};
      }
    }
    return std::unexpected(WrongKind(value, std::is_signed_v<T> ? "int" : "uint", where));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (auto* d = std::get_if<double>(&value.v)) {
      out = static_cast<T>(*d);
      return {};
    }
    return std::unexpected(WrongKind(value, "float", where));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto* s = value.AsText()) {
      out = *s;
      return {};
    }
    return std::unexpected(WrongKind(value, "string", where));
  } else if constexpr (kIsList<T>) {
    if (value.IsNil()) {
      out = T{};
      return {};
    }
    const ValueList* list = value.AsList();
    if (!list) return std::unexpected(WrongKind(value, "list", where));
    T fresh;
    if constexpr (requires { fresh.MarkSet(); }) fresh.MarkSet();
    fresh.reserve(list->size());
    for (const auto& e : *list) {
      typename T::value_type item{};
      if (auto ok = FromValue(e, item, where); !ok) return ok;
      fresh.push_back(std::move(item));
    }
    out = std::move(fresh);
    return {};
  } else {
    static_assert(record::IsRecord<T>, "no RPC form for this type");
    const RecordValue* r = value.AsRecord();
    std::string want = TypeRegistry::Global().NameOf(std::type_index(typeid(T)));
    if (!r || r->type_name != want) return std::unexpected(WrongKind(value, "*" + want, where));
    Status result;
    record::ForEachField<T>([&](const auto& field) {
      if (!result) return;
      if (const Value* member = value.Field(field.name)) {
        result = FromValue(*member, field.Get(out), field.name);
      }
    });
    return result;
  }
}

}  // namespace orv::gatewaylib::rpc
